#pragma once
// What the GTK files of the platform surface share: the registries of live windows and webviews.
// Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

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
};

WindowEntry* find_window(qm_window id);
WebviewEntry* find_webview(qm_webview id);
WebviewEntry* find_webview(WebKitWebView* view);

// Called when a webview goes away: gives back the page bridge's context.
void forget_bridge(WebviewEntry& entry);

// Makes the webview draw partial redraws right (WebKitGTK mirrors lopsided redraw areas).
void mend_partial_redraws(WebKitWebView* view);

// Registers the application's schemes on a new web context.
void register_schemes(WebKitWebContext* context);

// Runs the terminate handler of qm_app_on_terminate, when there is one.
void run_terminate_handler();

}  // namespace qm::gtk
