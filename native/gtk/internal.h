#pragma once
// What the GTK files of the platform surface share: the registries of live windows and webviews.
// Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/page_call.h"

#include "qm/shell.h"
#include "qm/webview.h"
#include "qm/window.h"

namespace qm::gtk {

struct ShellBridge;

struct WindowEntry {
  qm_window id = 0;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;  // the content: webviews lie over it
  GtkBox* column = nullptr;       // the menu bar (when the window shows one) above the overlay
  qm_window_events events{};
  double initial_width = 0, initial_height = 0;
  GtkCssProvider* background = nullptr;
};

struct WebviewEntry {
  qm_webview id = 0;
  WebKitWebView* view = nullptr;
  qm_window window = 0;
  qm_rect bounds{};
  bool auto_resize = false;
  qm_webview_hooks hooks{};
  ShellBridge* bridge = nullptr;
  // The URL last asked of the main frame: WebKit reports an empty URL at the start of a load that
  // replaced one which had not committed yet.
  std::string requested_url;
  // The load under way failed: the finish WebKit reports after every failure closes that load and
  // shows no page.
  bool failed_load = false;
  // The document under way is WebKit's error page for a load that failed: it is no page of its URL.
  bool error_page = false;
  // The webview takes file drops itself: no navigation to a file may load in it, whatever its hooks say.
  bool refuse_file_navigation = false;
};

WindowEntry* find_window(qm_window id);
WebviewEntry* find_webview(qm_webview id);
WebviewEntry* find_webview(WebKitWebView* view);

// How a function call in a webview ended: `json` is the result's JSON text (nullptr for undefined),
// `error` the failure's text.
using FunctionDone = std::function<void(page_call::Outcome outcome, const char* json, const char* error)>;

// Runs `body` as an async function of `arguments` (a floating or owned vardict, or nullptr) in the
// named script world (nullptr: the page's own) of the webview's main frame. `done` is called exactly
// once on the main thread, also when the evaluation meets a new page, the end of the web process or
// the webview's end, which WebKit may never answer. False, without calling `done`, for an unknown
// webview.
bool call_function(qm_webview webview, std::string_view body, GVariant* arguments, const char* world,
                   FunctionDone done);

// Runs the script in its world with its text arguments; the outcome goes to the call. False, the
// call untouched, for an unknown webview.
bool run_page_call(qm_webview webview, const page_call::Script& script, const std::shared_ptr<page_call::Call>& call);

// Whether the webview lies in a frame clip's viewport, that clip in its window and shown there
// with every ancestor, the webview too.
bool frame_shown(WebKitWebView* view);

// Runs `body` as an async function body in the main frame, in `world` (NULL: the page's own), with
// `arguments` (an a{sv} GVariant whose members become the function's arguments, or NULL; a
// floating reference is sunk). `done` hears the JSON result or the error exactly once, as for
// qm_webview_evaluate. False, without calling `done`, when the webview is unknown.
bool evaluate(qm_webview webview, const char* body, GVariant* arguments, const char* world, qm_script_done done,
              void* context);

// Called when a webview goes away: gives back the page bridge's context.
void forget_bridge(WebviewEntry& entry);

// Makes the webview draw partial redraws right (WebKitGTK mirrors lopsided redraw areas).
void mend_partial_redraws(WebKitWebView* view);

// Registers the application's schemes on a new web context.
void register_schemes(WebKitWebContext* context);

// Runs the terminate handler of qm_app_on_terminate, when there is one.
void run_terminate_handler();

// The identifier of qm_app_set_identifier; empty before.
const std::string& application_identifier();

}  // namespace qm::gtk
