// The selection script's runner: one operation in the selection world of the preview's main frame,
// on a webview that still shows the expected page in its frame clip, answered once with JSON text
// of at most 24 KiB or a sentence, and cut off by a time limit when the page never answers.
#include <string>
#include <string_view>

#include "common/page_call.h"
#include "internal.h"
#include "qm/app.h"
#include "qm/selection.h"

namespace qm::gtk {
namespace {

// The webview shows exactly `expected` in its frame clip, shown in its window.
bool still_shows(qm_webview webview, std::string_view expected) {
  WebviewEntry* entry = find_webview(webview);
  if (entry == nullptr) return false;
  const char* current = webkit_web_view_get_uri(entry->view);
  return current != nullptr && expected == current && frame_shown(entry->view);
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

void qm_preview_selection_js(qm_webview webview, const char* script, const char* expected, const char* lease,
                             const char* operation, const char* revision, const char* input, void* context,
                             qm_script_done done) {
  qm::page_call::run_selection(
      script, expected, lease, operation, revision, input, context, done,
      [webview](std::string_view page) { return qm::gtk::still_shows(webview, page); },
      [webview](const auto& run, const auto& call) { return qm::gtk::run_page_call(webview, run, call); });
}

}  // extern "C"
