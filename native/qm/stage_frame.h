#pragma once
// Two services of a preview webview for the drawing stage's lease on it: the frame script runner,
// which runs one fixed page script in a private content world of the main frame and hands back its
// result as JSON text, and the stage navigation fence, which hides the leased frame the moment a
// new navigation starts and tells the lease holder when that navigation failed while the leased
// page is still the one shown. Main thread only; strings are NUL-terminated UTF-8.
#include "qm/types.h"
#include "qm/webview.h"

// The runner's three sentences.
#define QM_FRAME_INVALID_ARGUMENTS "Invalid local Astro frame arguments."
#define QM_FRAME_UNREADABLE "Could not read the current local Astro frame."
#define QM_FRAME_TOO_LARGE "The local Astro frame geometry exceeded its limit."

#ifdef __cplusplus
extern "C" {
#endif

// Where the fixed scripts run: apart from the page's own scripts.
#define QM_STAGE_WORLD "Quillmere Island Stage"
// The largest result the runner hands back, in bytes of JSON (384 KiB).
#define QM_STAGE_RESULT_LIMIT 393216

// Runs `script`, the body of an async function, in the webview's main frame in the stage world,
// with the arguments `expected` (text), `operation` (text) and `input` (the value of the JSON text
// `input`; a bare value is allowed). `done` is called exactly once: with the result as compact JSON
// (undefined and null give "null"), or with one of the three sentences. It is called before this
// returns when `input` is not JSON (or any argument is missing); otherwise later, on the main thread.
void qm_stage_frame_dom(qm_webview webview, const char* script, const char* expected, const char* operation,
                        const char* input, void* context, qm_script_done done);

typedef void (*qm_stage_context_fn)(void* context);

// Arms the fence of `webview` for the stage lease `lease_id` on the page `url`. True when it is now
// armed: the fence then owns `context` and calls `release(context)` exactly once (on disarm, or when
// the webview goes); `resume(context)` is called when a navigation that started while armed failed
// and the webview still shows `url`. False (the context stays the caller's) off the main thread,
// for an unknown webview or one outside a window, a missing callback or context, an empty lease or
// URL, or a webview already armed for any lease.
bool qm_stage_navigation_arm(qm_webview webview, const char* lease_id, const char* url, void* context,
                             qm_stage_context_fn resume, qm_stage_context_fn release);
// Disarms the fence armed for `lease_id` and releases its context; armed for another lease, or not
// armed: nothing.
void qm_stage_navigation_disarm(qm_webview webview, const char* lease_id);
// True when the webview is not armed, or armed with no navigation pending since it was armed (or
// since the last one committed or failed).
bool qm_stage_navigation_can_reveal(qm_webview webview);
// True when the webview is armed for `lease_id` and `url`, its context is held, no navigation is
// pending and it shows exactly `url`.
bool qm_stage_navigation_matches(qm_webview webview, const char* lease_id, const char* url);

#ifdef __cplusplus
}
#endif
