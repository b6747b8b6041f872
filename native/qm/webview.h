#pragma once
// Child webviews of a window.
#include "qm/content_filter.h"
#include "qm/types.h"

// Sentences of webview creation and evaluation, given by the platform and by the core alike.
#define QM_WEBVIEW_NO_WINDOW "The window does not exist."
#define QM_WEBVIEW_NOT_CREATED "The webview could not be created."
#define QM_WEBVIEW_GONE "The webview is gone."

#ifdef __cplusplus
extern "C" {
#endif

enum { QM_LOAD_STARTED = 0, QM_LOAD_FINISHED = 1, QM_LOAD_FAILED = 2 };

// The navigation a webview is about to make, as far as the platform can tell.
typedef struct qm_navigation {
  const char* url;          // the target URL as absolute text
  bool main_frame_known;    // false when the platform cannot say which frame navigates
  bool main_frame;          // meaningful only when main_frame_known
} qm_navigation;

// The webview's hooks, called on the main thread. `release` is called exactly once, after the last
// call (when the webview is gone), and not at all when creation fails.
typedef struct qm_webview_hooks {
  void* context;
  // True allows the navigation.
  bool (*navigation)(void* context, const qm_navigation* navigation);
  // A load of the main frame started, finished or failed; the URL of the load. A failed load never
  // finishes, and a page the platform shows in place of the one that failed (its own error page)
  // is reported as a failure of that URL, never as a finished load of it. A load cut short by
  // another one is not reported as a failure: the other load's start follows. The end of the
  // webview's web process is reported as a load started with an empty URL: the page is gone.
  void (*page_load)(void* context, int event, const char* url);
  // The page asks to open a window; true would allow it.
  bool (*new_window)(void* context, const char* url);
  // A download is about to start; true would allow it.
  bool (*download)(void* context, const char* url);
  // The page asks for a permission (camera, microphone, location, notifications, ...) of the
  // given kind; true would grant it. Without the hook every request is denied.
  bool (*permission)(void* context, const char* kind);
  void (*release)(void* context);
} qm_webview_hooks;

typedef struct qm_webview_options {
  const char* url;                   // the first page
  qm_rect bounds;                    // inside the window's content
  bool auto_resize;                  // follow the window's content size
  const char* data_directory;        // website data lives here; NULL gives a store kept in memory
  const uint8_t* store_identifier;   // 16 bytes naming the data store inside data_directory, or NULL
  // A prepared configuration (its content rules, website data in memory) instead of the above, or
  // NULL. It stays the caller's: the webview keeps what it needs.
  qm_webview_configuration configuration;
} qm_webview_options;

// Creates a webview as a child of the window and starts loading the first page. 0 on failure, and
// then `error` (when given) receives the reason.
qm_webview qm_webview_create(qm_window window, const qm_webview_options* options,
                             const qm_webview_hooks* hooks, qm_text_sink error, void* error_context);
// Starts a navigation of the main frame. False when it could not be requested.
bool qm_webview_navigate(qm_webview webview, const char* url);
// The main frame's current URL.
bool qm_webview_url(qm_webview webview, qm_text_sink sink, void* context);
void qm_webview_set_bounds(qm_webview webview, qm_rect bounds);
void qm_webview_destroy(qm_webview webview);

// The outcome of a script: `json` holds the result as JSON text, or `error` the failure text.
typedef void (*qm_script_done)(void* context, const char* json, const char* error);

// Runs `body` as the body of an async function in the page's own script world of the main frame
// and hands its awaited result to `done` (when given) on the main thread, exactly once: an
// evaluation still waiting when a new page commits, the web process ends or the webview goes is
// answered with an error then. False when the webview is gone; `done` is then not called.
bool qm_webview_evaluate(qm_webview webview, const char* body, qm_script_done done, void* context);

// Sets the zoom factor of a webview's pages (1 is actual size). False for an unknown webview or a
// factor that is not a positive finite number.
bool qm_webview_set_zoom(qm_webview webview, double factor);

#ifdef __cplusplus
}
#endif
