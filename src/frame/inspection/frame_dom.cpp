/*
 * Runs one page script in a preview frame from any thread and hands the runner's answer back as
 * one Result. frame_dom refuses texts holding a NUL, moves `done` to the heap and posts a hop to
 * the main loop, where qm_stage_frame_dom gets the released pointer with dom_response as its
 * completion.
 */
#include "frame/inspection/frame_dom.h"

#include <memory>
#include <string>
#include <utility>

#include "qm/stage_frame.h"
#include "shell/app.h"
#include "support/utf8.h"

namespace qm::frame::inspection {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void dom_response(void* context, const char* json_text, const char* error) {
  // Ownership comes back here, so the JsonDone is freed after its one call on every path.
  std::unique_ptr<JsonDone> done(static_cast<JsonDone*>(context));
  if (error != nullptr) return (*done)(fail(utf8::lossy(error)));
  if (json_text == nullptr) return (*done)(fail(std::string(kNoAnswer)));
  auto value = json::read(json_text);
  if (!value) return (*done)(fail(std::string(kInvalidGeometry)));
  (*done)(std::move(*value));
}

Result<void> frame_dom(qm_webview webview, std::string_view expected, std::string_view script, std::string_view operation,
                       const json::Value& input, JsonDone done) {
  if (holds_nul(expected) || holds_nul(script) || holds_nul(operation)) return fail(std::string(kTextHoldsNul));
  // The writer escapes every control character, so the input's text never holds a NUL.
  auto context = std::make_shared<std::unique_ptr<JsonDone>>(std::make_unique<JsonDone>(std::move(done)));
  // Until the hop runs, the shared holder owns `done`; a hop that never runs frees it uncalled.
  const bool posted = shell::App::post([webview, expected = std::string(expected), script = std::string(script),
                                        operation = std::string(operation), input = json::write(input), context] {
    qm_stage_frame_dom(webview, script.c_str(), expected.c_str(), operation.c_str(), input.c_str(),
                       context->release(), dom_response);
  });
  if (!posted) return fail(std::string(shell::kLoopEnded));
  return {};
}

}  // namespace qm::frame::inspection
