#include "canvas/clipboard.h"

#include <utility>

#include "canvas/input.h"
#include "stage/stage.h"
#include "support/utf8.h"

namespace qm::canvas::clipboard {

namespace {

// One paste between its two requests: the stage stays alive until the read has ended.
struct PasteRead {
  std::shared_ptr<stage::Stage> stage;
  json::Value first;
  std::optional<std::string> text;
};

void paste_read(void* context, bool owned, const std::uint8_t* bytes, std::size_t length) {
  const std::unique_ptr<PasteRead> read(static_cast<PasteRead*>(context));
  // A view that lost clipboard actions during the read does nothing, as it would before one.
  if (!owned) return;
  receive(read->text, bytes, length);
  // Anything that changed the stage during the read changes the request too.
  std::optional<json::Value> again = request(*read->stage, Action::Paste);
  if (!again || *again != read->first) return;
  if (!read->text) {
    read->stage->emit(engine::input::issue(std::string(kPasteRefused)));
    return;
  }
  again->as_object()["text"] = json::String(*read->text);
  read->stage->emit(engine::Event{"stage:clipboard", std::move(*again)});
}

}  // namespace

std::optional<Action> from_number(int number) {
  if (number < 0 || number > 2) return std::nullopt;
  return static_cast<Action>(number);
}

std::string_view name(Action action) {
  switch (action) {
    case Action::Copy:
      return "copy";
    case Action::Cut:
      return "cut";
    case Action::Paste:
      break;
  }
  return "paste";
}

void receive(std::optional<std::string>& slot, const std::uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0 || length > kTextBytesMax) return;
  std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!utf8::valid(text)) return;
  slot = std::move(text);
}

std::optional<json::Value> request(stage::Stage& stage, Action action) {
  try {
    auto payload = stage.engine().with([&](engine::Engine& e) { return e.clipboard_request(action); });
    if (!payload) return std::nullopt;
    return std::move(*payload);
  } catch (...) {
    return std::nullopt;  // the lock is poisoned now
  }
}

void action(const std::shared_ptr<stage::Stage>& stage, Action action, qm_canvas_view* view) {
  std::optional<json::Value> payload = request(*stage, action);
  if (!payload) return;
  if (action != Action::Paste) {
    stage->emit(engine::Event{"stage:clipboard", std::move(*payload)});
    return;
  }
  auto* read = new PasteRead{stage, std::move(*payload), std::nullopt};
  // Once started, the read ends in paste_read, which frees it.
  if (!qm_clipboard_read_stage_drawing(view, paste_read, read)) delete read;
}

}  // namespace qm::canvas::clipboard
