#pragma once
// The frame script runner: runs one fixed page script, supplied by the caller, in the private
// content world "Quillmere Island Stage" of a preview webview's main frame, with its values passed
// as arguments (never spliced into the script), and hands back its result as JSON text or one
// sentence. Main thread only.
#include "qm/types.h"

// The runner's three sentences.
#define QM_STAGE_FRAME_BAD_ARGUMENTS "Invalid local Astro frame arguments."
#define QM_STAGE_FRAME_FAILED "Could not read the current local Astro frame."
#define QM_STAGE_FRAME_TOO_LARGE "The local Astro frame geometry exceeded its limit."

#ifdef __cplusplus
extern "C" {
#endif

// Receives exactly one of the texts: the result as compact JSON (undefined and null as "null"), or
// the error sentence. Both are valid only during the call.
typedef void (*qm_stage_frame_done)(void* context, const char* json, const char* error);

// Runs `script` as the body of an async function of (expected, operation, input). `input` is JSON
// text (a bare value allowed); text that does not parse is answered with QM_STAGE_FRAME_BAD_ARGUMENTS
// before this returns, and nothing runs. `done` is called exactly once.
void qm_stage_frame_dom(qm_webview webview, const char* script, const char* expected, const char* operation,
                        const char* input, void* context, qm_stage_frame_done done);

#ifdef __cplusplus
}
#endif
