// The frame script runner and the stage navigation fence of a preview webview. The fence lives on
// the webview as object data, so it goes with the webview and gives its context back then; it
// watches the webview's own load signals, which nothing else can take over, so the fence is never
// displaced here. A load that starts while armed is the provisional navigation: the frame is hidden
// at once; a commit ends it without revealing, a failure ends it and resumes the lease holder when
// the leased page is still the one shown.
#include "qm/stage_frame.h"

#include <memory>
#include <string>
#include <utility>

#include "common/page_call.h"
#include "internal.h"
#include "qm/app.h"
#include "qm/frame.h"

namespace qm::gtk {
namespace {

constexpr const char* kFenceKey = "qm-stage-navigation";

// The fence and the webview's signal handlers that feed it.
struct Fence {
  qm_webview webview = 0;
  page_call::Fence state;
  gulong changed = 0;
  gulong failed = 0;
};

// The webview's data goes: a context still held is given back now.
void free_fence(gpointer raw) {
  auto* fence = static_cast<Fence*>(raw);
  fence->state.give_back();
  delete fence;
}

Fence* fence_of(WebKitWebView* view) { return static_cast<Fence*>(g_object_get_data(G_OBJECT(view), kFenceKey)); }

Fence* fence_of(qm_webview webview) {
  WebviewEntry* entry = find_webview(webview);
  return entry != nullptr ? fence_of(entry->view) : nullptr;
}

std::string_view shown(WebKitWebView* view) {
  const char* current = webkit_web_view_get_uri(view);
  return current != nullptr ? current : "";
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
  auto* fence = static_cast<Fence*>(raw);
  if (event == WEBKIT_LOAD_STARTED && fence->state.started()) qm_hide_frame(fence->webview);
  // A commit does not resume: the frame stays hidden until the lease holder places it again.
  if (event == WEBKIT_LOAD_COMMITTED) fence->state.committed();
}

// Only a failure before the commit ends the provisional navigation. WebKit then shows its own
// error page unless a handler stops it; while the lease holds, the leased page stays instead, as
// it would on a platform that keeps the page a failed navigation leaves.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError*, gpointer raw) {
  auto* fence = static_cast<Fence*>(raw);
  if (event != WEBKIT_LOAD_STARTED || !fence->state.provisional) return FALSE;
  const bool held = fence->state.context != nullptr;
  fence->state.failed(shown(view));
  return held ? TRUE : FALSE;
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

void qm_stage_frame_dom(qm_webview webview, const char* script, const char* expected, const char* operation,
                        const char* input, void* context, qm_script_done done) {
  qm::page_call::run_frame_dom(script, expected, operation, input, context, done,
                               [webview](const auto& run, const auto& call) {
                                 return qm::gtk::run_page_call(webview, run, call);
                               });
}

bool qm_stage_navigation_arm(qm_webview webview, const char* lease_id, const char* url, void* context,
                             qm_stage_context_fn resume, qm_stage_context_fn release) {
  if (!qm_app_on_main_thread() || !qm::page_call::Fence::acceptable(lease_id, url, context, resume, release)) return false;
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  if (entry == nullptr || !GTK_IS_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(entry->view)))) return false;
  if (qm::gtk::fence_of(entry->view) != nullptr) return false;
  auto* fence = new qm::gtk::Fence{webview, {lease_id, url, false, context, resume, release}, 0, 0};
  fence->changed = g_signal_connect(entry->view, "load-changed", G_CALLBACK(qm::gtk::on_load_changed), fence);
  fence->failed = g_signal_connect(entry->view, "load-failed", G_CALLBACK(qm::gtk::on_load_failed), fence);
  g_object_set_data_full(G_OBJECT(entry->view), qm::gtk::kFenceKey, fence, qm::gtk::free_fence);
  return true;
}

void qm_stage_navigation_disarm(qm_webview webview, const char* lease_id) {
  if (!qm_app_on_main_thread() || lease_id == nullptr) return;
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  qm::gtk::Fence* fence = entry != nullptr ? qm::gtk::fence_of(entry->view) : nullptr;
  if (fence == nullptr || fence->state.lease != lease_id) return;
  // The context comes out before the fence goes, so that it is released here, once.
  qm::page_call::Fence state = std::exchange(fence->state, qm::page_call::Fence{});
  g_signal_handler_disconnect(entry->view, fence->changed);
  g_signal_handler_disconnect(entry->view, fence->failed);
  g_object_set_data(G_OBJECT(entry->view), qm::gtk::kFenceKey, nullptr);
  state.give_back();
}

bool qm_stage_navigation_can_reveal(qm_webview webview) {
  const qm::gtk::Fence* fence = qm::gtk::fence_of(webview);
  return fence == nullptr || fence->state.can_reveal();
}

bool qm_stage_navigation_matches(qm_webview webview, const char* lease_id, const char* url) {
  if (!qm_app_on_main_thread()) return false;
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  const qm::gtk::Fence* fence = entry != nullptr ? qm::gtk::fence_of(entry->view) : nullptr;
  return fence != nullptr && fence->state.matches(lease_id, url, qm::gtk::shown(entry->view));
}

}  // extern "C"
