// The surface's part in board Play: the host-calls' entry on the reader thread and the execution
// of each parsed command on the main thread, around the board preview state.
#include <type_traits>
#include <utility>
#include <variant>

#include "frame/planning/command.h"
#include "frame/planning/planning.h"
#include "frame/surface.h"
#include "qm/frame.h"

namespace qm::frame {

using shell::App;
using shell::kLoopEnded;

void Surface::board_play(std::string_view channel, const json::Array& args, ValueCallback reply,
                         ValueCallback refuse_now) {
  auto parsed = command::parse(channel, args);
  if (!parsed) {
    // A malformed command never reaches the main thread: it is refused here and now.
    if (refuse_now) refuse_now(fail(std::move(parsed.error())));
    return;
  }
  const JsonCompletionSlot slot(std::move(reply));
  auto surface = shared_from_this();
  const bool posted = App::post([surface, parsed = std::move(*parsed), slot]() mutable {
    auto done = board_play_on_main(surface, std::move(parsed.id), std::move(parsed.action), slot);
    if (!done) inspection::complete(slot, fail(done.error()));
  });
  if (!posted) inspection::complete(slot, fail(std::string(kLoopEnded)));
}

Result<void> Surface::board_play_on_main(const std::shared_ptr<Surface>& surface, std::string id,
                                         command::Action action, const JsonCompletionSlot& slot) {
  const Planning& planning = surface->planning_;
  return std::visit(
      [&](auto& kind) -> Result<void> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, command::Action::Open>) {
          // The live site preview and the board preview are never seen together.
          const auto hide_live_frame = [&] {
            surface->live_.with([](std::optional<Live>& live) {
              if (live && live->webview) (void)App::post([webview = live->webview] { qm_hide_frame(webview->id()); });
            });
          };
          return planning.open(surface->fullscreen_owns_frame(), std::move(id), kind.url, slot, hide_live_frame);
        } else if constexpr (std::is_same_v<Kind, command::Action::Bounds>) {
          return planning.bounds(std::move(id), kind.bounds, slot);
        } else if constexpr (std::is_same_v<Kind, command::Action::Activity>) {
          return planning.target(std::move(id), false, kind.path, slot);
        } else if constexpr (std::is_same_v<Kind, command::Action::Reveal>) {
          return planning.target(std::move(id), true, kind.path, slot);
        } else {
          return surface->close_board_play(id, slot);
        }
      },
      action.kind);
}

Result<void> Surface::close_board_play(std::string_view id, const JsonCompletionSlot& slot) {
  return planning_.close(id, slot);
}

void Surface::retire_board_play() { planning_.retire(); }

}  // namespace qm::frame
