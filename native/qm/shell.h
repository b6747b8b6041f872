#pragma once
// The shell webview's native page bridge: the one door from the shell page to the core.
#include "qm/types.h"

// Sentences the page may get from either side of the bridge.
#define QM_SHELL_REQUEST_INVALID "The Desktop request is invalid."
#define QM_SHELL_REPLY_INVALID "The Desktop reply is invalid."

// The largest page message, as the bridge measures it, and the largest invoke the service is sent:
// flow saves and stashes carry whole flow documents (576 KiB); everything else stays small (256 KiB).
#define QM_SHELL_FLOW_MESSAGE_LIMIT (576 * 1024)
#define QM_SHELL_MESSAGE_LIMIT (256 * 1024)

#ifdef __cplusplus
extern "C" {
#endif

// One page message awaiting its answer; completed exactly once through qm_reply.
typedef struct qm_reply_handle qm_reply_handle;

// Called on the main thread for every admitted message: the sending page's URL, the body as JSON
// text and the reply handle, whose ownership passes to the core.
typedef void (*qm_shell_request)(void* context, const char* page_url, const char* body_json,
                                 qm_reply_handle* reply);
typedef void (*qm_shell_release)(void* context);

// Installs the page bridge "quillmereHost" and the navigation guard on the shell webview, with the
// two scripts the shell page gets at document start, top frame only: `carrier_script` in the
// bridge's private world (it alone reaches the handler) and `page_script` in the page's world (the
// page's way to the carrier). True when installed; `release(context)` is then called exactly once
// when the bridge goes away. False (and nothing changed, the context still the caller's) for an
// unknown webview, one without a navigation hook, one that already has a bridge, or a missing or
// empty script.
bool qm_install_shell(qm_webview webview, void* context, qm_shell_request request,
                      qm_shell_release release, const char* carrier_script, const char* page_script);

// Completes a page message: with `error` when given, else with the JSON text (any JSON value, also
// a bare scalar). Texts that are not valid UTF-8 count as absent; no usable text answers
// QM_SHELL_REPLY_INVALID. Any thread; the page is answered on the main thread, in call order.
void qm_reply(qm_reply_handle* reply, const char* json, const char* error);

// The colour shown behind and under the shell page, opaque.
void qm_set_shell_background(qm_webview webview, uint8_t red, uint8_t green, uint8_t blue);

// Converts a drop point in the shell webview's own coordinates (origin top left) into CSS pixels of
// the shell page. False unless on the main thread with finite input, a visible webview of that
// window and a point inside it.
bool qm_shell_drop_css_point(qm_window window, qm_webview webview, double* css_x, double* css_y,
                             double x, double y);

#ifdef __cplusplus
}
#endif
