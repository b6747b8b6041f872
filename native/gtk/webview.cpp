// Child webviews: one WebKitWebView per webview, each with its own web context (so its own website
// data store) and its own user content manager (so page bridges never leak between webviews).
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/page_bridge.h"
#include "configuration.h"
#include "internal.h"
#include "qm/scheme.h"
#include "qm/webview.h"
#include "sandbox_cleanup.h"
#include "support/url.h"
#include "support/uuid.h"

namespace qm::gtk {
namespace {

struct Scheme {
  std::string name;
  qm_scheme_handler handler;
  void* context;
};

std::vector<Scheme> g_schemes;
bool g_webview_created = false;
std::unordered_map<qm_webview, WebviewEntry*> g_webviews;
qm_webview g_next_webview = 1;

void serve(WebKitURISchemeRequest* request, gpointer raw) {
  const auto* scheme = static_cast<const Scheme*>(raw);
  qm_scheme_response response{404, "text/plain", nullptr, 0, nullptr};
  scheme->handler(scheme->context, webkit_uri_scheme_request_get_uri(request), &response);
  GInputStream* stream = g_memory_input_stream_new_from_data(response.body, static_cast<gssize>(response.length), nullptr);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.length));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), response.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(out, response.content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response.content_security_policy != nullptr) {
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy);
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
  g_object_unref(stream);
}

std::string path_join(const std::string& a, const std::string& b) { return a.empty() || a.back() == '/' ? a + b : a + "/" + b; }

// A web context of its own for one webview: its website data under `data_directory` (in the store
// named by the identifier), or kept in memory when there is no directory.
WebKitWebContext* new_context(const qm_webview_options& options, std::string& error) {
  if (options.configuration != nullptr) {
    return webkit_web_context_new_with_website_data_manager(configured_data(options.configuration));
  }
  if (options.data_directory == nullptr) return webkit_web_context_new_ephemeral();
  std::string store = options.data_directory;
  if (options.store_identifier != nullptr) {
    std::array<std::uint8_t, 16> id{};
    std::memcpy(id.data(), options.store_identifier, id.size());
    store = path_join(store, qm::uuid_text(id));
  }
  // Website data is private to the user, like the profile that holds it.
  if (g_mkdir_with_parents(options.data_directory, 0700) != 0 || g_mkdir_with_parents(store.c_str(), 0700) != 0) {
    error = std::string("The webview data directory could not be created: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string data = path_join(store, "data");
  const std::string cache = path_join(store, "cache");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

bool guard_target_is_plugin(std::string_view url) {
  const auto parsed = qm::url::parse(url);
  return parsed && std::string_view(parsed->path).starts_with(qm::page_bridge::kPluginPathPrefix);
}

bool guard_target_is_subframe(std::string_view url) { return url == "about:srcdoc" || guard_target_is_plugin(url); }

// A page asks for a new window: the webview's hook decides, and refuses when it has none.
gboolean decide_new_window(const qm_webview_hooks& hooks, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (hooks.new_window != nullptr && hooks.new_window(hooks.context, url ? url : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A response arrives: one the webview cannot show is a download, which the hook decides.
gboolean decide_response(const WebviewEntry& entry, WebKitPolicyDecision* decision) {
  const qm_webview_hooks& hooks = entry.hooks;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string target = url ? url : "";
  if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
    if (hooks.download != nullptr && hooks.download(hooks.context, target.c_str())) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A page that reaches the main frame without its navigation having been put to the webview's own
  // hook (one the bridge's guard let through as a subframe load) is put to it now.
  if (entry.bridge != nullptr && webkit_response_policy_decision_is_main_frame_main_resource(response) &&
      hooks.navigation != nullptr) {
    const qm_navigation nav{target.c_str(), true, true};
    if (!hooks.navigation(hooks.context, &nav)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A navigation: the bridge's guard decides the app page's own subframes, the webview's hook the rest.
gboolean decide_navigation_action(WebKitWebView* view, const WebviewEntry& entry, WebKitPolicyDecision* decision) {
  const qm_webview_hooks& hooks = entry.hooks;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = url ? url : "";
  if (entry.refuse_file_navigation && g_ascii_strncasecmp(target.c_str(), "file:", 5) == 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (entry.bridge != nullptr) {
    // WebKitGTK does not say which frames take part in a navigation. Targets that only a subframe
    // can have (srcdoc documents, editor plug-in frames) count as subframe loads; every other
    // navigation goes to the webview's own hook, as the guard hands it on anyway. A srcdoc document
    // comes from the attribute its parent sets, taken as the main frame's document. A plug-in page
    // may be asked for by a plug-in frame navigating itself, which must not pass and looks the same
    // from here, so its source counts as a subframe and the navigation is refused.
    const char* current = webkit_web_view_get_uri(view);
    qm::page_bridge::NavigationAction a;
    a.in_guarded_webview = true;
    a.source_is_main = !guard_target_is_plugin(target);
    a.source_url = current ? current : "";
    a.target_exists = true;
    a.target_is_main = !guard_target_is_subframe(target);
    a.target_url = target;
    a.type_other = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
    a.download = false;
    switch (qm::page_bridge::decide_navigation(a)) {
      case qm::page_bridge::GuardDecision::Allow:
        webkit_policy_decision_use(decision);
        return TRUE;
      case qm::page_bridge::GuardDecision::Cancel:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case qm::page_bridge::GuardDecision::Delegate:
        break;
    }
  }
  if (hooks.navigation == nullptr) return FALSE;
  const qm_navigation nav{target.c_str(), false, false};
  if (hooks.navigation(hooks.context, &nav)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  const WebviewEntry* entry = find_webview(view);
  if (entry == nullptr) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return decide_new_window(entry->hooks, decision);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return decide_response(*entry, decision);
    default:
      return decide_navigation_action(view, *entry, decision);
  }
}

// One script evaluation awaiting its result. WebKit drops some evaluations that meet a navigation
// and never answers them: whatever is still waiting when a new page commits (or the web process
// ends, or the webview goes) is answered with an error then, so that every caller hears back once.
struct Evaluation {
  FunctionDone done;
  qm_webview webview;
  bool answered = false;
};

std::unordered_map<qm_webview, std::vector<Evaluation*>> g_evaluations;

void answer(Evaluation& evaluation, page_call::Outcome outcome, const char* json, const char* error) {
  if (evaluation.answered) return;
  evaluation.answered = true;
  if (evaluation.done) evaluation.done(outcome, json, error);
}

// Answers the webview's waiting evaluations with the error. Each stays allocated until WebKit
// calls back with it, which for a dropped one never happens.
void answer_waiting(qm_webview webview, const char* error) {
  const auto it = g_evaluations.find(webview);
  if (it == g_evaluations.end()) return;
  const std::vector<Evaluation*> waiting = std::move(it->second);
  g_evaluations.erase(it);
  for (Evaluation* evaluation : waiting) answer(*evaluation, page_call::Outcome::failed, nullptr, error);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer raw) {
  auto* evaluation = static_cast<Evaluation*>(raw);
  if (const auto it = g_evaluations.find(evaluation->webview); it != g_evaluations.end()) {
    std::erase(it->second, evaluation);
    if (it->second.empty()) g_evaluations.erase(it);
  }
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    answer(*evaluation, page_call::Outcome::failed, nullptr, error ? error->message : "The script failed.");
  } else if (jsc_value_is_undefined(value)) {
    answer(*evaluation, page_call::Outcome::value, nullptr, nullptr);
  } else {
    // A value JSON cannot write (a function, a cycle, a BigInt) has no text; a pending exception of
    // the failed write is cleared so that it does not leak into the next call.
    char* json = jsc_value_to_json(value, 0);
    if (json == nullptr) jsc_context_clear_exception(jsc_value_get_context(value));
    answer(*evaluation, json ? page_call::Outcome::value : page_call::Outcome::unwritable, json, nullptr);
    g_free(json);
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  delete evaluation;
}

}  // namespace

bool evaluate(qm_webview webview, const char* body, GVariant* arguments, const char* world, qm_script_done done,
              void* context) {
  if (body == nullptr) {
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return false;
  }
  return call_function(webview, body, arguments, world,
                       [done, context](page_call::Outcome outcome, const char* json, const char* error) {
                         if (done == nullptr) return;
                         // The page world's callers take a value JSON cannot write as null.
                         if (outcome == page_call::Outcome::failed) {
                           done(context, nullptr, error);
                         } else {
                           done(context, json != nullptr ? json : "null", nullptr);
                         }
                       });
}

namespace {

void report_load(WebviewEntry& entry, int event, const std::string& url) {
  if (entry.hooks.page_load != nullptr) entry.hooks.page_load(entry.hooks.context, event, url.c_str());
}

// WebKit shows its error page for a load that failed as a document of the failed URL loaded from
// substitute data, whose main resource is "about:blank".
bool shows_error_page(WebKitWebView* view, const char* current) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  const char* loaded = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
  return loaded != nullptr && std::strcmp(loaded, "about:blank") == 0 && current != nullptr &&
         std::strcmp(current, "about:blank") != 0;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  WebviewEntry* entry = find_webview(view);
  if (entry == nullptr) return;
  if (event == WEBKIT_LOAD_COMMITTED) answer_waiting(entry->id, "The page changed.");
  const char* current = webkit_web_view_get_uri(view);
  const std::string url = current != nullptr && *current != '\0' ? std::string(current) : entry->requested_url;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      entry->failed_load = false;
      entry->error_page = false;
      return report_load(*entry, QM_LOAD_STARTED, url);
    case WEBKIT_LOAD_COMMITTED:
      // The error page is the failure shown: its owner must never take it for the page.
      if (entry->error_page || !shows_error_page(view, current)) return;
      entry->error_page = true;
      return report_load(*entry, QM_LOAD_FAILED, url);
    case WEBKIT_LOAD_FINISHED:
      if (std::exchange(entry->failed_load, false) || entry->error_page) return;
      return report_load(*entry, QM_LOAD_FINISHED, url);
    default:
      return;
  }
}

// A load of the main frame failed, before or after its commit. WebKit then reports it finished,
// with the URL of whatever the view shows (the page before, or none, or the next load's target
// when another load cut this one short), and for most failures shows its own error page next. A
// load cut short is no failure of the page: the load that replaced it reports for itself.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing, GError* error, gpointer) {
  WebviewEntry* entry = find_webview(view);
  if (entry == nullptr) return FALSE;
  entry->failed_load = true;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  report_load(*entry, QM_LOAD_FAILED, failing != nullptr ? std::string(failing) : entry->requested_url);
  return FALSE;  // WebKit, or the stage navigation fence, decides what the view shows
}

// A web process that ends takes its page with it: the webview's owner hears it as the start of a
// load of no page, so that nothing waits for the old page any more.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  WebviewEntry* entry = find_webview(view);
  if (entry == nullptr) return;
  answer_waiting(entry->id, "The web process ended.");
  if (entry->hooks.page_load == nullptr) return;
  entry->hooks.page_load(entry->hooks.context, QM_LOAD_STARTED, "");
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The kind of a permission request, as the hook hears it.
const char* permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "media";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "pointer-lock";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "device-info";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "media-key-system";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "website-data-access";
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) return "media-plugins";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "clipboard";
  return "other";
}

// Every request is answered here: granted only when the hook says so, denied otherwise.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  WebviewEntry* entry = find_webview(view);
  if (entry != nullptr && entry->hooks.permission != nullptr &&
      entry->hooks.permission(entry->hooks.context, permission_kind(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebviewEntry* entry = view ? find_webview(view) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (entry != nullptr && entry->hooks.download != nullptr && entry->hooks.download(entry->hooks.context, url ? url : "")) {
    return;
  }
  webkit_download_cancel(download);
}

void on_destroy(GtkWidget* widget, gpointer) {
  WebviewEntry* entry = find_webview(WEBKIT_WEB_VIEW(widget));
  if (entry == nullptr) return;
  g_webviews.erase(entry->id);
  answer_waiting(entry->id, QM_WEBVIEW_GONE);
  forget_bridge(*entry);
  const qm_webview_hooks hooks = entry->hooks;
  delete entry;
  if (hooks.release) hooks.release(hooks.context);
}

}  // namespace

bool call_function(qm_webview webview, std::string_view body, GVariant* arguments, const char* world,
                   FunctionDone done) {
  WebviewEntry* entry = find_webview(webview);
  if (entry == nullptr) {
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return false;
  }
  auto* evaluation = new Evaluation{std::move(done), webview};
  g_evaluations[webview].push_back(evaluation);
  webkit_web_view_call_async_javascript_function(entry->view, body.data(), static_cast<gssize>(body.size()),
                                                 arguments, world, nullptr, nullptr, on_evaluated, evaluation);
  return true;
}

WebviewEntry* find_webview(qm_webview id) {
  const auto it = g_webviews.find(id);
  return it == g_webviews.end() ? nullptr : it->second;
}

WebviewEntry* find_webview(WebKitWebView* view) {
  for (auto& [id, entry] : g_webviews) {
    if (entry->view == view) return entry;
  }
  return nullptr;
}

void register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (Scheme& s : g_schemes) {
    webkit_web_context_register_uri_scheme(context, s.name.c_str(), serve, &s, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.name.c_str());
  }
}

}  // namespace qm::gtk

using qm::gtk::WebviewEntry;

extern "C" {

bool qm_scheme_register(const char* scheme, qm_scheme_handler handler, void* context) {
  if (scheme == nullptr || handler == nullptr || qm::gtk::g_webview_created) return false;
  for (const auto& s : qm::gtk::g_schemes) {
    if (s.name == scheme) return false;
  }
  // Contexts keep a pointer to their scheme entry, so the list is fixed once webviews exist.
  qm::gtk::g_schemes.push_back({scheme, handler, context});
  return true;
}

qm_webview qm_webview_create(qm_window window, const qm_webview_options* options, const qm_webview_hooks* hooks,
                             qm_text_sink error, void* error_context) {
  const auto report = [&](const std::string& text) {
    if (error) error(error_context, text.data(), text.size());
    return qm_webview{0};
  };
  qm::gtk::WindowEntry* owner = qm::gtk::find_window(window);
  if (owner == nullptr || options == nullptr || hooks == nullptr) return report(QM_WEBVIEW_NO_WINDOW);
  std::string failure;
  WebKitWebContext* context = qm::gtk::new_context(*options, failure);
  if (context == nullptr) return report(failure);
  // Web content runs in WebKit's bubblewrap sandbox, which must be on before the context's first web
  // process starts. Pages come from our scheme and the network, so no folder is added to it. WebKit
  // leaves a ".flatpak/webkit-PID-N" folder per web process (and "webkitgtk/") in the user's runtime
  // directory, or in the cache directory when there is none; follow_sandbox removes the former.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  qm::gtk::g_webview_created = true;
  qm::gtk::register_schemes(context);
  g_signal_connect(context, "download-started", G_CALLBACK(qm::gtk::on_download_started), nullptr);
  // A prepared configuration brings its own content manager with the compiled rules in it.
  WebKitUserContentManager* content = options->configuration != nullptr
                                          ? WEBKIT_USER_CONTENT_MANAGER(g_object_ref(qm::gtk::configured_content(options->configuration)))
                                          : webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  qm::gtk::follow_sandbox(view);

  auto* entry = new WebviewEntry;
  entry->id = qm::gtk::g_next_webview++;
  entry->view = view;
  entry->window = window;
  entry->bounds = options->bounds;
  entry->auto_resize = options->auto_resize;
  entry->hooks = *hooks;
  qm::gtk::g_webviews.emplace(entry->id, entry);

  g_signal_connect(view, "decide-policy", G_CALLBACK(qm::gtk::on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(qm::gtk::on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(qm::gtk::on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(qm::gtk::on_web_process_terminated), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(qm::gtk::on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(qm::gtk::on_permission_request), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(qm::gtk::on_destroy), nullptr);
  qm::gtk::mend_partial_redraws(view);
  gtk_overlay_add_overlay(owner->overlay, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (options->url != nullptr) {
    entry->requested_url = options->url;
    webkit_web_view_load_uri(view, options->url);
  }
  return entry->id;
}

bool qm_webview_navigate(qm_webview webview, const char* url) {
  WebviewEntry* entry = qm::gtk::find_webview(webview);
  if (entry == nullptr || url == nullptr) return false;
  entry->requested_url = url;
  webkit_web_view_load_uri(entry->view, url);
  return true;
}

bool qm_webview_url(qm_webview webview, qm_text_sink sink, void* context) {
  WebviewEntry* entry = qm::gtk::find_webview(webview);
  const char* url = entry ? webkit_web_view_get_uri(entry->view) : nullptr;
  if (url == nullptr) return false;
  sink(context, url, std::strlen(url));
  return true;
}

void qm_webview_set_bounds(qm_webview webview, qm_rect bounds) {
  WebviewEntry* entry = qm::gtk::find_webview(webview);
  if (entry == nullptr) return;
  entry->bounds = bounds;
  gtk_widget_queue_resize(GTK_WIDGET(entry->view));
}

void qm_webview_destroy(qm_webview webview) {
  if (WebviewEntry* entry = qm::gtk::find_webview(webview)) gtk_widget_destroy(GTK_WIDGET(entry->view));
}

bool qm_webview_evaluate(qm_webview webview, const char* body, qm_script_done done, void* context) {
  return qm::gtk::evaluate(webview, body, nullptr, nullptr, done, context);
}

bool qm_webview_set_zoom(qm_webview webview, double factor) {
  qm::gtk::WebviewEntry* v = qm::gtk::find_webview(webview);
  if (v == nullptr || !std::isfinite(factor) || !(factor > 0)) return false;
  webkit_web_view_set_zoom_level(v->view, factor);
  return true;
}

}  // extern "C"
