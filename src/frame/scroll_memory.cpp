// Play scroll memory of the live frame: reading the closed Play page's scroll, and scrolling the
// page back once, through the play scroll script in the frame's private stage world. Nothing here
// answers anybody: every failure ends the attempt silently and leaves what was remembered.
#include <string>
#include <utility>

#include "frame/surface.h"
#include "qm/stage_frame_dom.h"

namespace qm::frame {

namespace {

// The run's context: the slot to complete, freed by the runner's one callback.
void frame_done(void* raw, const char* json, const char* error) {
  std::unique_ptr<JsonCompletionSlot> slot(static_cast<JsonCompletionSlot*>(raw));
  if (json == nullptr) return inspection::complete(*slot, fail(std::string(error ? error : QM_STAGE_FRAME_FAILED)));
  auto value = json::read(json);
  if (!value) return inspection::complete(*slot, fail(std::string(QM_STAGE_FRAME_FAILED)));
  inspection::complete(*slot, std::move(*value));
}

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

void Surface::frame_dom(const Webview& webview, std::string_view script, const std::string& expected,
                        std::string_view operation, const json::Value& input, JsonCompletionSlot slot) {
  const std::string text(script);
  const std::string op(operation);
  const std::string argument = json::write(input);
  qm_stage_frame_dom(webview.id(), text.c_str(), expected.c_str(), op.c_str(), argument.c_str(),
                     new JsonCompletionSlot(std::move(slot)), frame_done);
}

void Surface::remember_play_scroll(const std::shared_ptr<Webview>& webview, play_scroll::Closed closed) {
  if (!webview) return;
  auto self = shared_from_this();
  const std::string label = webview->label();
  const std::string expected = closed.page.href;
  frame_dom(*webview, play_scroll::script(app_->context().assets), expected, "read", json::Value(nullptr),
            JsonCompletionSlot([self, label, closed = std::move(closed)](Result<json::Value> result) {
              if (!result) return;
              const auto position = play_scroll::read(*result);
              if (!position) return;
              with_same_frame(*self, closed.page, label, [&](Live& live) { live.history.remember(closed, *position); });
            }));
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
  frame_dom(*webview, play_scroll::script(app_->context().assets), restore->page.href, "restore", play_scroll::to_json(restore->position),
            JsonCompletionSlot([self, label, restore = *restore](Result<json::Value> result) {
              const bool restored = result && *result == json::Value(true);
              with_same_frame(*self, restore.page, label,
                              [&](Live& live) { live.history.finish_restore(restore.page, restore.count, restored); });
            }));
}

}  // namespace qm::frame
