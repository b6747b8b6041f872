#pragma once
// The native raster preview: runs one page script over one image in a throw-away webview that is
// closed on every side (in-memory website data, the page's own scripts off, a rule list that lets
// only the blank document and data URLs load, a Content-Security-Policy that allows only data
// images, a private script world, a hard time limit) and hands back the script's result. At most
// one preview runs at a time. The two entry points may be called from any thread: they only post
// their work to the main thread, where everything else happens.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The name of the compiled rule list, and the template of the private folder it is compiled into
// (in the user's temporary directory); the folder goes when the preview ends.
#define QM_RASTER_RULES_IDENTIFIER "Quillmere private raster preview"
#define QM_RASTER_RULES_FOLDER "qm-raster-rules-XXXXXX"
// The script world the preview script runs in.
#define QM_RASTER_WORLD "QuillmereRasterPreview"
// From the start to the end of a preview at most.
#define QM_RASTER_LIMIT_MS 12000
// Bytes of the result's JSON text at most.
#define QM_RASTER_RESULT_LIMIT 300000
// Characters of a preview's identifier, exactly.
#define QM_RASTER_IDENTIFIER_LENGTH 32

// Whether the caller still wants the preview; asked on the main thread right before it starts.
typedef bool (*qm_raster_current)(void* context);
// The preview's end: the result's JSON text (an object of 1 to QM_RASTER_RESULT_LIMIT bytes), or
// NULL on any failure. Called exactly once per qm_preview_raster, on the main thread.
typedef void (*qm_raster_complete)(void* context, const char* result);

// Runs `script` (the body of an async function of `source` and `crop`) over the image `source` (a
// data URL), with the crop {left, top, width, height} as JSON text when width and height are both
// non-zero, else null. Refused at once, with complete(context, NULL), while another preview runs,
// when a text is not UTF-8, when `identifier` is not exactly 32 characters long, or when
// current(context) answers false. Returns at once.
void qm_preview_raster(const char* script, const char* source, const char* identifier, uint16_t left, uint16_t top,
                       uint16_t width, uint16_t height, void* context, qm_raster_current current,
                       qm_raster_complete complete);
// Ends the running preview without a result when its identifier is `identifier`; else nothing.
void qm_cancel_raster(const char* identifier);

#ifdef __cplusplus
}
#endif
