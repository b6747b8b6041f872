// Play scroll memory of the live frame: reading the closed Play page's scroll, and scrolling the
// page back once, through the play scroll script in the frame's private stage world. Nothing here
// answers anybody: every failure ends the attempt silently and leaves what was remembered.
#include <string>
#include <utility>

#include "frame/inspection/frame_dom.h"
#include "frame/surface.h"

namespace qm::frame {

namespace {

// Runs `then` under the admission and live locks when the page still belongs to the admitted
// primary and the live frame is still the one with this label on that runtime.
template <class Then>
void with_same_frame(Surface& surface, const url::Url& page, const std::string& label, Then&& then) {
  surface.runtime_admission().with([&](RuntimeAdmission& a) {
    const auto owner = a.owner(page);
    if (!owner || !a.is_primary(*owner)) return;
    surface.live().with([&](std::optional<Live>& l) {
      if (!l || !l->webview || l->runtime != *owner || l->webview->label() != label) return;
      then(*l);
    });
  });
}

}  // namespace

std::optional<std::string> Surface::frame_dom(const Webview& webview, std::string_view expected,
                                              std::string_view script, std::string_view operation,
                                              const json::Value& input, JsonCompletionSlot slot) {
  auto started = inspection::frame_dom(webview.id(), expected, script, operation, input,
                                       [slot](Result<json::Value> result) { inspection::complete(slot, std::move(result)); });
  if (!started) return std::move(started.error());
  return std::nullopt;
}

namespace {

// Scroll memory answers nobody: a script that could not start ends its attempt as a failed run would.
void run_or_fail(std::optional<std::string> refused, const JsonCompletionSlot& slot) {
  if (refused) inspection::complete(slot, fail(std::move(*refused)));
}

}  // namespace

void Surface::remember_play_scroll(const std::shared_ptr<Webview>& webview, play_scroll::Closed closed) {
  if (!webview) return;
  auto self = shared_from_this();
  const std::string label = webview->label();
  const std::string expected = closed.page.href;
  const JsonCompletionSlot slot([self, label, closed = std::move(closed)](Result<json::Value> result) {
    if (!result) return;
    const auto position = play_scroll::read(*result);
    if (!position) return;
    with_same_frame(*self, closed.page, label, [&](Live& live) { live.history.remember(closed, *position); });
  });
  run_or_fail(frame_dom(*webview, expected, play_scroll::script(assets()), "read", json::Value(nullptr), slot), slot);
}

void Surface::restore_play_scroll(const std::shared_ptr<Webview>& webview, double width) {
  if (!webview) return;
  const std::string label = webview->label();
  const auto restore = live_
                           .with([&](std::optional<Live>& l) -> std::optional<play_scroll::Restore> {
                             if (!l || !l->play_mode || !l->webview || l->webview->label() != label) return std::nullopt;
                             return l->history.begin_restore(width);
                           })
                           .value_or(std::nullopt);
  if (!restore) return;
  auto self = shared_from_this();
  const JsonCompletionSlot slot([self, label, restore = *restore](Result<json::Value> result) {
    const bool restored = result && *result == json::Value(true);
    with_same_frame(*self, restore.page, label,
                    [&](Live& live) { live.history.finish_restore(restore.page, restore.count, restored); });
  });
  run_or_fail(frame_dom(*webview, restore->page.href, play_scroll::script(assets()), "restore",
                        play_scroll::to_json(restore->position), slot),
              slot);
}

}  // namespace qm::frame
