#pragma once
// The native half of picking an element in the live preview: the runner of the selection script's
// operations in their private content world, and the highlight, a thin accent border that the
// platform draws over the picked element inside the frame's clip, where the page can neither hide
// nor fake it, and which never takes a click. Main thread only; strings are NUL-terminated UTF-8.
#include "qm/types.h"
#include "qm/webview.h"

// The runner's sentences.
#define QM_SELECTION_CHANGED_BEFORE "The selected local preview changed before inspection."
#define QM_SELECTION_CHANGED_DURING "The selected local preview changed during inspection."
#define QM_SELECTION_TOO_LARGE "The selected element exceeded its observation limits."
#define QM_SELECTION_TIMED_OUT "The preview did not return an element within the selection window."

#ifdef __cplusplus
extern "C" {
#endif

// Where the selection script runs, shared by every call for the life of the process.
#define QM_SELECTION_WORLD "Quillmere Preview Selection"
// The largest result handed back, in bytes of JSON (24 KiB).
#define QM_SELECTION_RESULT_LIMIT 24576
// How long an operation may take (4 s), and a wait for the user's pick (32 s: the page's own pick
// window is 30 s).
#define QM_SELECTION_TIMEOUT_MS 4000
#define QM_SELECTION_WAIT_TIMEOUT_MS 32000

// Runs one operation of the selection script (the body of an async function of the text arguments
// `expected`, `operation`, `lease`, `revision` and `input`, JSON text parsed inside) in the webview's
// main frame. Unless the operation is "cancel", the webview must show exactly `expected`, sit in a
// frame clip, be in a window and be shown, before and after the run. `done` is called exactly once
// on the main thread, sometimes before this returns: with the result as JSON text (undefined gives
// "null") of at most the limit above, or with one of the sentences above.
void qm_preview_selection_js(qm_webview webview, const char* script, const char* expected, const char* lease,
                             const char* operation, const char* revision, const char* input, void* context,
                             qm_script_done done);

// Draws the border, carrying `ticket`, around the page rectangle (CSS pixels of the page's
// viewport) of the webview showing exactly `expected`, inside its frame clip, removing every border
// drawn there before. False, changing nothing, when the webview has no frame clip, is not shown in
// a window, shows another page, or the rectangle does not meet the clip's visible area.
bool qm_preview_selection_highlight(qm_webview webview, const char* expected, const char* ticket, double x, double y,
                                    double width, double height);
// Removes the webview's borders carrying `ticket`, or all of them when `ticket` is NULL.
void qm_preview_selection_clear(qm_webview webview, const char* ticket);

#ifdef __cplusplus
}
#endif
