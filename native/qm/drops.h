#pragma once
// Files dragged from other applications and dropped on a webview.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One dropped item: the bytes of its local file name (not NUL-terminated), or length 0 for an
// item that names no local file.
typedef struct qm_dropped_item {
  const char* bytes;
  size_t length;
} qm_dropped_item;

// Called on the main thread. `dropped` hears every drop taken, with its items in order and the
// drop point in the webview's own coordinates (origin top left). `release` is called exactly once,
// after the last call, when the webview goes.
typedef struct qm_drop_hooks {
  void* context;
  void (*dropped)(void* context, const qm_dropped_item* items, size_t count, double x, double y);
  void (*release)(void* context);
} qm_drop_hooks;

// Takes the drops of files dragged from other applications onto the webview: the webview's page
// never sees them, and the webview never navigates to a file. Drags that start inside the
// application (in-page drag and drop) are left to the page. False (the context still the caller's)
// for an unknown webview or one already observed.
bool qm_webview_observe_drops(qm_webview webview, const qm_drop_hooks* hooks);

#ifdef __cplusplus
}
#endif
