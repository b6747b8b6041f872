#pragma once
// Removal of the folders that WebKit's sandbox leaves for this process's web processes.
#include <webkit2/webkit2.h>

namespace qm::gtk {

// Follows the sandbox of the webview's web process, so that the folders WebKit leaves for it go once
// it has ended (at the latest as this process exits). Called for each webview before its first
// load, which is what starts its web process.
void follow_sandbox(WebKitWebView* view);

}  // namespace qm::gtk
