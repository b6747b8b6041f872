#pragma once
// Reads of saved pages through the passive page reader (qm/passive_page.h) that answer with
// measurements rather than pictures alone: how pieces of a page render (the appearance read) and a
// brand package's sample in one theme and width (a brand specimen). Main thread only; texts are
// NUL-terminated UTF-8.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- the appearance read ---

#define QM_APPEARANCE_WORLD "Quillmere Passive Appearance"
#define QM_APPEARANCE_VIEWPORT_WIDTH 1200
#define QM_APPEARANCE_VIEWPORT_HEIGHT 900
// The read's answer at most, in UTF-8 bytes (1,500,000): the service takes it as one reply.
#define QM_APPEARANCE_RESULT_LIMIT 1500000

#define QM_APPEARANCE_INVALID "Invalid local Astro appearance request."
#define QM_APPEARANCE_UNREAD "Could not observe the selected Astro page appearance."
#define QM_APPEARANCE_OVER_BUDGET "The rendered page exceeds the appearance observation budget."

// Gets the appearance function's JSON text or a sentence, exactly once, on the main thread.
typedef void (*qm_appearance_done)(void* context, const char* result, const char* failure);

// Reads `url` (of `origin`) at 1200 x 900 with `program`, the body of an async function of
// (expected, input) that guards, freezes animations and observes; `input` is the request as JSON
// text (an object), handed to the program as text.
void qm_observe_appearance(const char* url, const char* origin, const char* program, const char* input, void* context,
                           qm_appearance_done done);

// --- brand specimens ---

#define QM_BRAND_WORLD "Quillmere Brand Specimen"
#define QM_BRAND_VIEWPORT_HEIGHT 900
#define QM_BRAND_MOBILE_WIDTH 390
#define QM_BRAND_DESKTOP_WIDTH 1440
// Owned samples are numbered below this.
#define QM_BRAND_SAMPLES 32
// The snapshot's width at most (points), its bitmap's sides at most (pixels), the PNG at most
// (bytes, 192 KiB) and the observation's compact JSON at most (bytes).
#define QM_BRAND_SNAPSHOT_WIDTH 900
#define QM_BRAND_MAX_PIXELS 2400
#define QM_BRAND_PNG_LIMIT 196608
#define QM_BRAND_OBSERVATION_LIMIT 2048

#define QM_BRAND_INVALID "Invalid native Brand specimen request."
#define QM_BRAND_THEME_UNAVAILABLE "The requested Brand specimen theme is unavailable."
#define QM_BRAND_NOT_VISIBLE "The saved component did not render a visible Brand specimen."
#define QM_BRAND_UNBOUNDED "The selected component did not produce a bounded native specimen."
#define QM_BRAND_TOO_LARGE "Use a smaller rendered component and refresh the Brand Guide."

// Gets the PNG's bytes and the observation's JSON text (valid during the call), or a sentence;
// exactly once, on the main thread, possibly before qm_capture_brand_specimen returns.
typedef void (*qm_brand_done)(void* context, const uint8_t* png, size_t count, const char* observation,
                              const char* error);

// Captures sample `sample` of the brand package page `page` (of `origin`, whose response must carry
// `proof`) in the dark or light appearance at `width` (390 or 1440) x 900, with `program`, the
// specimen script (the body of an async function of expected, width, sampleId and mode).
void qm_capture_brand_specimen(const char* page, const char* origin, const char* proof, unsigned sample, bool dark,
                               uint16_t width, const char* program, void* context, qm_brand_done done);

#ifdef __cplusplus
}
#endif
