#pragma once
// The script channel into a preview frame: one fixed page script run in the frame's private stage
// world with the page URL it expects, an operation name and a JSON input, its result handed back
// once as a JSON value or one sentence. The stage probe, Play scroll memory and board Play run their
// scripts through it.
#include <functional>
#include <string_view>

#include "qm/types.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame::inspection {

inline constexpr std::string_view kInvalidGeometry = "The local Astro frame returned invalid geometry.";
inline constexpr std::string_view kNoAnswer = "Could not read the local Astro frame.";
inline constexpr std::string_view kTextHoldsNul = "The local Astro frame request holds a NUL byte.";

using JsonDone = std::function<void(Result<json::Value>)>;

// Any thread. Hops to the main thread and runs `script` there (qm_stage_frame_dom). Fails at once,
// without ever calling `done`, when a text holds a NUL byte or the main loop refuses the hop;
// otherwise `done` is called exactly once, on the main thread: with the result, with the runner's
// sentence as it came, with kInvalidGeometry when the result text is not JSON, or with kNoAnswer
// when the runner gave neither.
Result<void> frame_dom(qm_webview webview, std::string_view expected, std::string_view script, std::string_view operation,
                       const json::Value& input, JsonDone done);

// The runner's completion: `context` is a heap JsonDone, called once and freed.
void dom_response(void* context, const char* json_text, const char* error);

}  // namespace qm::frame::inspection
