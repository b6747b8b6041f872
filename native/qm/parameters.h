#pragma once
// Island parameters: hands preview values to the generated island page shown in a preview
// webview, as a cancelable "quillmere:parameters" DOM event raised by a fixed script in the page's
// own world. The values reach the script as call arguments, never as script text.
#include <stdint.h>

#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The page step's answers. Any other code is a native failure.
enum {
  QM_PARAMETERS_NOT_DELIVERED = 0,  // not in a window, loading, or not the expected island page
  QM_PARAMETERS_APPLIED = 1,        // a listener cancelled the event
  QM_PARAMETERS_IGNORED = 2,        // delivered, nobody cancelled it
  QM_PARAMETERS_FAILED = 3,         // the input was no JSON object, or the script failed
};

typedef void (*qm_parameters_done)(void* context, int32_t code);

// `input` is a JSON object {"expected": page URL, "occurrence": text, "values": {name: text}}.
// Calls `done` exactly once on the main thread, possibly before returning. The page's own world is
// not trusted: only the codes above come back from it, anything else it answers is a failure.
void qm_apply_island_parameters(qm_webview webview, const char* input, void* context, qm_parameters_done done);

#ifdef __cplusplus
}
#endif
