#pragma once
// How the GTK layer makes a webview from a prepared web-view configuration (qm/content_filter.h):
// a web context over the configuration's in-memory website data, and its user content manager.
// Main thread only.
#include <webkit2/webkit2.h>

#include "qm/content_filter.h"

namespace qm::gtk {

// A new, floating WebKitWebView made with the configuration; NULL without one. The view keeps the
// compiled list and its folder for as long as it lives.
WebKitWebView* new_configured_view(qm_webview_configuration configuration);

// The configuration's in-memory website data and its user content manager, borrowed.
WebKitWebsiteDataManager* configured_data(qm_webview_configuration configuration);
WebKitUserContentManager* configured_content(qm_webview_configuration configuration);

}  // namespace qm::gtk
