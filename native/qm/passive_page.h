#pragma once
// The passive page reader and the captures made with it. A reader loads exactly one saved page of
// the local development server into a hidden, throw-away webview that never joins a window: the
// page's own scripts are off, every request outside the page's origin is blocked, nothing is kept
// afterwards, and the whole read is bounded in time. Once the page has finished loading at exactly
// the requested URL the reader is handed to its caller, which runs one fixed script, checks the
// result and retires the reader. Main thread only; texts are NUL-terminated UTF-8.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The reader's sentences.
#define QM_PASSIVE_BUSY "The native page reader is busy. Refresh the selected preview."
#define QM_PASSIVE_ISOLATION "Could not isolate the Astro page reader."
#define QM_PASSIVE_TIMED_OUT "The native page read timed out. Refresh the selected preview."
#define QM_PASSIVE_LOAD_FAILED "Could not load the selected Astro page."
#define QM_PASSIVE_BRAND_CHANGED "The local Brand specimen package changed."
#define QM_PASSIVE_REDIRECTED "The selected Astro page redirected."
#define QM_PASSIVE_CHANGED "The selected Astro page changed."
#define QM_PASSIVE_STOPPED "The native page reader stopped."

// The name of the compiled rule list, and the template of the private folder it is compiled into
// (in the user's temporary directory).
#define QM_PASSIVE_RULES_IDENTIFIER "Quillmere selected Astro preview"
#define QM_PASSIVE_RULES_FOLDER "qm-appearance-rules-XXXXXX"
// Readers live at the same time at most; each owns one webview and one web process.
#define QM_PASSIVE_MAX_READERS 2
// The whole read, from the start to the flow's answer (15 s), and the page's request (12 s).
#define QM_PASSIVE_READ_LIMIT_MS 15000
#define QM_PASSIVE_REQUEST_LIMIT_MS 12000

// A live reader, handed to `ready`; valid until it is retired.
typedef struct qm_passive_page_s* qm_passive_page;
typedef void (*qm_passive_ready)(void* context, qm_passive_page page);
typedef void (*qm_passive_failed)(void* context, const char* message);

// The appearance a brand package page is shown in.
typedef enum qm_appearance { QM_APPEARANCE_LIGHT = 0, QM_APPEARANCE_DARK = 1 } qm_appearance;

// Opens a reader of `target` (loaded only at exactly that URL) whose page may load resources only
// from `origin` ("http://127.0.0.1:PORT"), data URLs and blob URLs, in a viewport of width x height
// points. Exactly one of `ready` and `failed` is called, once, on the main thread; with two readers
// live, `failed` is called with QM_PASSIVE_BUSY before this returns and nothing is created.
void qm_open_passive_page(const char* target, const char* origin, void* context, qm_passive_ready ready,
                          qm_passive_failed failed, double width, double height);
// The same, for a brand package page: its response must carry the header
// "X-Quillmere-Brand-Specimen" with exactly `proof`, and the page is shown in `appearance`.
void qm_open_passive_brand_package(const char* target, const char* origin, const char* proof, qm_appearance appearance,
                                   void* context, qm_passive_ready ready, qm_passive_failed failed, double width,
                                   double height);
// Ends the reader once: its webview, rule list and folder go. True only the first time.
bool qm_passive_page_retire(qm_passive_page page);
// Retires the reader and, when this was its first retirement, calls its `failed` with the message.
void qm_passive_page_reject(qm_passive_page page, const char* message);
// How many readers are live (opened and not retired).
uint32_t qm_passive_page_live(void);

// --- captures ---

// Receives one capture: the JPEG's bytes (valid during the call) or an error sentence; exactly once,
// on the main thread.
typedef void (*qm_capture_done)(void* context, const uint8_t* bytes, size_t count, const char* error);

#define QM_COVER_WORLD "Quillmere Astro Thumbnail"
#define QM_ARTBOARD_WORLD "Quillmere Project Artboard"
// The viewport page thumbnails and covers are read in.
#define QM_COVER_VIEWPORT_WIDTH 1280
#define QM_COVER_VIEWPORT_HEIGHT 800
// JPEG budgets: a page thumbnail and an artboard (128 KiB), a component cover (512 KiB).
#define QM_THUMBNAIL_BUDGET 131072
#define QM_COVER_BUDGET 524288

#define QM_COVER_INVALID "Invalid Astro cover request."
#define QM_COVER_NO_THUMBNAIL "The saved page did not produce a project thumbnail."
#define QM_COVER_NOT_VISIBLE "The Astro component is not visible in this saved page."
#define QM_COVER_UNBOUNDED "The selected Astro component did not produce a bounded cover."
#define QM_COVER_RESIZE "Could not resize the project thumbnail."
#define QM_COVER_OVER_BUDGET "The Astro cover exceeds its image budget."
#define QM_ARTBOARD_UNMEASURED "This page could not be measured within the preview limits."
#define QM_ARTBOARD_ALLOCATION "Could not allocate the full-page preview."
#define QM_ARTBOARD_LAYOUT_CHANGED "The layout changed while capturing this page."
#define QM_ARTBOARD_NO_IMAGE "WebKit did not return this page's image."
#define QM_ARTBOARD_OVER_BUDGET "The full-page preview exceeds its image budget."

// A page thumbnail (`source` NULL: the viewport as 480 x 300) or a component cover (`source` the
// component's source file: its first visible element at half size) of the page `route` of `origin`,
// read by `script`, the cover script (the body of an async function of expected, file, width and
// height, `file` as JSON text).
void qm_capture_astro_thumbnail(const char* route, const char* origin, const char* source, const char* script,
                                void* context, qm_capture_done done);
// An artboard of the whole page `route` at `width` (390 or 1200) CSS pixels: `prepare` (a function
// body of expected and width) readies and measures the page, `strip` (of y and height) scrolls it.
void qm_capture_project_artboard(const char* route, const char* origin, uint32_t width, const char* prepare,
                                 const char* strip, void* context, qm_capture_done done);

#ifdef __cplusplus
}
#endif
