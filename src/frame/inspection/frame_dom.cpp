#include "frame/inspection/frame_dom.h"

#include <memory>
#include <string>
#include <utility>

#include "qm/stage_frame.h"
#include "shell/app.h"

namespace qm::frame::inspection {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The runner's answer, as the core reads it.
void answered(void* context, const char* json_text, const char* error) {
  std::unique_ptr<JsonDone> done(static_cast<JsonDone*>(context));
  if (json_text == nullptr) {
    (*done)(fail(std::string(error != nullptr ? error : QM_FRAME_UNREADABLE)));
    return;
  }
  auto value = json::read(json_text);
  if (!value) {
    (*done)(fail(std::string(kInvalidGeometry)));
    return;
  }
  (*done)(std::move(*value));
}

}  // namespace

Result<void> frame_dom(qm_webview webview, std::string_view expected, std::string_view script, std::string_view operation,
                       const json::Value& input, JsonDone done) {
  if (holds_nul(expected) || holds_nul(script) || holds_nul(operation)) return fail(std::string(kTextHoldsNul));
  // The writer escapes every control character, so the input's text never holds a NUL.
  auto shared = std::make_shared<std::optional<JsonDone>>(std::move(done));
  const bool posted = shell::App::post([webview, expected = std::string(expected), script = std::string(script),
                                        operation = std::string(operation), input = json::write(input), shared] {
    auto* context = new JsonDone(std::move(**shared));
    shared->reset();
    qm_stage_frame_dom(webview, script.c_str(), expected.c_str(), operation.c_str(), input.c_str(), context, answered);
  });
  if (!posted && *shared) (**shared)(fail(std::string(QM_FRAME_UNREADABLE)));
  return {};
}

}  // namespace qm::frame::inspection
