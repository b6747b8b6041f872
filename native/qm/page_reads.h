#pragma once
// Reads of saved pages made with the passive page reader (qm/passive_page.h) that answer with text
// or with a verdict rather than a picture: the design tokens and the structure of a page, and the
// Build check of a page. Main thread only; texts are NUL-terminated UTF-8; each callback is called
// exactly once, on the main thread, and no reader is left behind on any path.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QM_OBSERVATION_WORLD "Quillmere Passive Page Observation"
#define QM_BUILD_CHECK_WORLD "Quillmere Passive Build Verification"
// The height of the viewport a page is observed in, and the one a Build page is checked in.
#define QM_OBSERVATION_HEIGHT 900
#define QM_BUILD_CHECK_HEIGHT 880
// The largest result budget an observation may be given (2 MiB, the structure's).
#define QM_OBSERVATION_MAX_BUDGET 2097152

#define QM_OBSERVATION_UNAVAILABLE "The passive Astro page reader is unavailable."
#define QM_OBSERVATION_FAILED "Could not observe the selected Astro page."
#define QM_BUILD_CHECK_VIEWPORT "The Build verification viewport is invalid."
#define QM_BUILD_CHECK_INVISIBLE "The saved Astro page did not produce visible HTML in this viewport."

// Gets the script's text (`result`) or a sentence (`failure`), exactly one of them.
typedef void (*qm_observation_done)(void* context, const char* result, const char* failure);
// Gets NULL when the page rendered visible HTML, else the sentence.
typedef void (*qm_build_check_done)(void* context, const char* failure);

// Reads `url` of `origin` at `width` (390 or 1200) x 900: `script` (the body of an async function
// of expected and width) must answer text of at most `budget` UTF-8 bytes while the reader still
// shows exactly the page at that viewport.
void qm_read_passive_page(const char* url, const char* origin, uint32_t width, const char* script, size_t budget,
                          void* context, qm_observation_done done);
// Checks that `url` of `origin` renders visible HTML at `width` (390 or 1200) x `height` (880):
// `script` (the body of an async function of expected, width and height) must answer true.
void qm_verify_passive_build_view(const char* url, const char* origin, uint32_t width, uint32_t height,
                                  const char* script, void* context, qm_build_check_done done);

#ifdef __cplusplus
}
#endif
