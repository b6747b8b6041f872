// Webviews of the double: navigations, loads and evaluations are records a test drives.
#include <cstring>

#include "double/impl.h"
#include "double/page_scripts.h"
#include "qm/app.h"
#include "qm/webview.h"

using qm::platform_double::Platform;

extern "C" {

qm_webview qm_webview_create(qm_window window, const qm_webview_options* options, const qm_webview_hooks* hooks,
                             qm_text_sink error, void* error_context) {
  Platform& p = Platform::get();
  auto& m = p.impl();
  // Refusals report their text to the error sink, when one is given, and return 0.
  const auto refuse = [&](std::string_view text) {
    if (error) error(error_context, text.data(), text.size());
    return qm_webview{0};
  };
  // The window check comes first, so an unknown window reports no window even when webviews are
  // refused.
  if (p.window(window) == nullptr || options == nullptr || hooks == nullptr) return refuse(QM_WEBVIEW_NO_WINDOW);
  if (p.refuse_webviews) return refuse(QM_WEBVIEW_NOT_CREATED);
  qm::platform_double::WebviewRecord w;
  w.id = m.next_webview++;
  w.window = window;
  // An initial URL is recorded as the first navigation.
  if (options->url) {
    w.url = options->url;
    w.navigations.push_back(options->url);
  }
  w.bounds = options->bounds;
  w.auto_resize = options->auto_resize;
  if (options->data_directory) w.data_directory = options->data_directory;
  if (options->store_identifier) {
    // The store identifier is read as exactly 16 bytes.
    std::array<std::uint8_t, 16> id{};
    std::memcpy(id.data(), options->store_identifier, id.size());
    w.store_identifier = id;
  }
  w.configuration = options->configuration;
  w.hooks = *hooks;
  m.webviews.emplace(w.id, w);
  return w.id;
}

bool qm_webview_navigate(qm_webview webview, const char* url) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  // A refused navigation leaves the URL and the record untouched.
  if (w == nullptr || url == nullptr || p.refuse_navigation) return false;
  w->navigations.push_back(url);
  w->url = url;
  return true;
}

// Answers the last URL given at creation or by navigation.
bool qm_webview_url(qm_webview webview, qm_text_sink sink, void* context) {
  auto* w = Platform::get().webview(webview);
  if (w == nullptr) return false;
  sink(context, w->url.data(), w->url.size());
  return true;
}

void qm_webview_set_bounds(qm_webview webview, qm_rect bounds) {
  if (auto* w = Platform::get().webview(webview)) w->bounds = bounds;
}

void qm_webview_destroy(qm_webview webview) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr) return;
  // The record is copied because the release callbacks run after its map entry is gone; runs and
  // the fence are ended before any release.
  const qm::platform_double::WebviewRecord record = *w;
  p.impl().webviews.erase(webview);
  qm::platform_double::PageScripts::get().end_runs(webview);
  qm::platform_double::PageScripts::get().drop_fence(webview);  // the fence goes with its webview
  // The bridge context is released only when a bridge, a release function and a context are all
  // present.
  if (record.bridge && record.release && record.bridge_context) record.release(record.bridge_context);
  if (record.hooks.release) record.hooks.release(record.hooks.context);
}

bool qm_webview_evaluate(qm_webview webview, const char* body, qm_script_done done, void* context) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr || body == nullptr) return false;
  // Nothing runs: the script and its callback are recorded in order for a test to answer.
  w->scripts.push_back(body);
  p.impl().evaluations.push_back({done, context});
  return true;
}

}  // extern "C"
