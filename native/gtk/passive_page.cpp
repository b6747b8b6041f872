// The passive page reader on WebKitGTK: one compiled rule list in a private folder, one hidden
// webview in an offscreen window, one navigation to exactly the target, and a limit on the whole
// read that is never cancelled. Everything ends at retirement, which happens exactly once.
#include "gtk/passive_page.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "qm/appearance.h"
#include "support/json.h"

namespace qm::gtk {
namespace {

// Opened and not yet retired; main thread only, so no lock.
std::uint32_t g_live = 0;

// The response header a brand package page proves itself with.
constexpr char kProofHeader[] = "X-Quillmere-Brand-Specimen";

// The four rules: block everything, then let the page's own origin, data URLs and blob URLs through.
std::string rules_json(std::string_view origin) {
  gchar* escaped = g_regex_escape_string(std::string(origin).c_str(), -1);
  const std::string own = std::string("^") + escaped + "/";
  g_free(escaped);
  const auto rule = [](std::string_view filter, std::string_view action) {
    return json::Value(json::Object{{"trigger", json::Object{{"url-filter", filter}}}, {"action", json::Object{{"type", action}}}});
  };
  return json::write(json::Array{rule(".*", "block"), rule(own, "ignore-previous-rules"),
                                 rule("^data:", "ignore-previous-rules"), rule("^blob:", "ignore-previous-rules")});
}

// The appearance a brand package page is shown in, emulated inside this reader alone: WebKitGTK
// keeps one appearance for the whole process, and changing that would change the application's
// own pages too. The page gets the colour scheme as a user style sheet; in the brand specimen's
// world, `matchMedia` answers for the requested appearance, and every "prefers-color-scheme" media
// condition of the page's sheets (rules, imports, the sheets' own media) is turned round when the
// process shows the other one. The reader lets no cross-origin request through, so every sheet it
// renders is readable here. The script is fixed: the one variable is which of two literals it holds.
constexpr char kLightSheet[] = ":root{color-scheme:light}";
constexpr char kDarkSheet[] = ":root{color-scheme:dark}";
constexpr char kAppearanceHead[] = "(() => { const wanted = ";
constexpr char kAppearanceBody[] = R"JS(;
  const query = '(prefers-color-scheme: dark)';
  if (matchMedia(query).matches === wanted) return;
  const swap = (t) => String(t).replace(/prefers-color-scheme\s*:\s*(dark|light)/gi,
    (m, v) => 'prefers-color-scheme: ' + (v.toLowerCase() === 'dark' ? 'light' : 'dark'));
  const own = window.matchMedia.bind(window);
  window.matchMedia = (q) => own(swap(q));
  const turn = (media) => { if (media && /prefers-color-scheme/i.test(media.mediaText)) media.mediaText = swap(media.mediaText); };
  const seen = new WeakSet();
  const rules = (list) => { for (const r of list) {
    if (r.media) turn(r.media);
    if (r.styleSheet) sheet(r.styleSheet, false);
    if (r.cssRules) rules(r.cssRules);
  } };
  // An imported sheet's media list is its import rule's, already turned with the rule.
  const sheet = (s, top) => {
    if (seen.has(s)) return;
    seen.add(s);
    if (top) turn(s.media);
    try { rules(s.cssRules); } catch {}
  };
  const all = () => { for (const s of document.styleSheets) sheet(s, true); };
  document.addEventListener('DOMContentLoaded', all);
  addEventListener('load', all);
})();)JS";

std::string appearance_script(qm_appearance appearance) {
  return std::string(kAppearanceHead) + (appearance == QM_APPEARANCE_DARK ? "true" : "false") + kAppearanceBody;
}

template <class Work> void after(unsigned milliseconds, std::shared_ptr<QuillmerePassivePage> page, Work work) {
  struct Held {
    std::shared_ptr<QuillmerePassivePage> page;
    Work work;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds,
      [](gpointer raw) -> gboolean {
        auto* held = static_cast<Held*>(raw);
        held->work(*held->page);
        return G_SOURCE_REMOVE;
      },
      new Held{std::move(page), std::move(work)}, [](gpointer raw) { delete static_cast<Held*>(raw); });
}

struct Pending {
  std::shared_ptr<QuillmerePassivePage> page;
  QuillmerePassivePage::Done done;
};

struct PendingSnapshot {
  std::shared_ptr<QuillmerePassivePage> page;
  std::function<void(cairo_surface_t*)> done;
};

void on_ran(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(raw));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  if (pending->page->finished()) {
    if (value != nullptr) g_object_unref(value);
    return;
  }
  if (value == nullptr) return pending->done(page_call::Outcome::failed, nullptr);
  if (jsc_value_is_undefined(value)) {
    pending->done(page_call::Outcome::value, nullptr);
  } else {
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) jsc_context_clear_exception(jsc_value_get_context(value));
    pending->done(text != nullptr ? page_call::Outcome::value : page_call::Outcome::unwritable, text);
    g_free(text);
  }
  g_object_unref(value);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(raw));
  GError* error = nullptr;
  cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  if (!pending->page->finished()) pending->done(image);
  if (image != nullptr) cairo_surface_destroy(image);
}

}  // namespace

QuillmerePassivePage::QuillmerePassivePage(Request request, Ready ready, Failed failed)
    : request_(std::move(request)), ready_(std::move(ready)), failed_(std::move(failed)) {}

QuillmerePassivePage::~QuillmerePassivePage() { retire(); }

std::uint32_t QuillmerePassivePage::live() { return g_live; }

void QuillmerePassivePage::open(Request request, Ready ready, Failed failed) {
  if (g_live >= QM_PASSIVE_MAX_READERS) {
    if (failed) failed(QM_PASSIVE_BUSY);
    return;
  }
  ++g_live;
  std::shared_ptr<QuillmerePassivePage> page(new QuillmerePassivePage(std::move(request), std::move(ready), std::move(failed)));
  page->handle_.page = page;
  page->start();
}

void QuillmerePassivePage::start() {
  // The limit covers the whole read and keeps the reader alive until it has fired.
  after(QM_PASSIVE_READ_LIMIT_MS, shared_from_this(), [](QuillmerePassivePage& page) { page.reject(QM_PASSIVE_TIMED_OUT); });
  // Private to the user and made exclusively: a folder that exists already is never reused.
  gchar* path = g_build_filename(g_get_tmp_dir(), QM_PASSIVE_RULES_FOLDER, nullptr);
  if (g_mkdtemp_full(path, 0700) == nullptr) {
    g_free(path);
    return reject(QM_PASSIVE_ISOLATION);
  }
  directory_ = path;
  g_free(path);
  rules_ = webkit_user_content_filter_store_new(directory_.c_str());
  const std::string rules = rules_json(request_.origin);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(rules_, QM_PASSIVE_RULES_IDENTIFIER, source, nullptr, on_saved,
                                        new std::shared_ptr<QuillmerePassivePage>(shared_from_this()));
  g_bytes_unref(source);
}

void QuillmerePassivePage::on_saved(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<std::shared_ptr<QuillmerePassivePage>> page(static_cast<std::shared_ptr<QuillmerePassivePage>*>(raw));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (error != nullptr) g_error_free(error);
  (*page)->compiled(filter);
}

void QuillmerePassivePage::compiled(WebKitUserContentFilter* filter) {
  if (finished_) {
    if (filter != nullptr) webkit_user_content_filter_unref(filter);
    return;
  }
  if (filter == nullptr) return reject(QM_PASSIVE_ISOLATION);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Web content runs in WebKit's sandbox, on before the context's first web process starts.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_filter(content, filter);
  webkit_user_content_filter_unref(filter);
  if (request_.appearance) {
    const bool dark = *request_.appearance == QM_APPEARANCE_DARK;
    webkit_user_content_manager_add_style_sheet(
        content, webkit_user_style_sheet_new(dark ? kDarkSheet : kLightSheet, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    const std::string script = appearance_script(*request_.appearance);
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, QM_BRAND_WORLD,
                                                  nullptr, nullptr));
  }
  // The page's own scripts never run; the scripts the reader runs in its named worlds still do.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  // The offscreen window lays the view out at the viewport's size and lets it paint and snapshot;
  // it is never shown on screen and never joins the application's window.
  window_ = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(request_.width), static_cast<int>(request_.height));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);

  webkit_web_view_load_uri(view_, request_.target.c_str());
  after(QM_PASSIVE_REQUEST_LIMIT_MS, shared_from_this(), [](QuillmerePassivePage& page) {
    if (!page.loaded_) page.reject(QM_PASSIVE_LOAD_FAILED);
  });
}

gboolean QuillmerePassivePage::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  static_cast<QuillmerePassivePage*>(self)->decide(decision, type);
  return TRUE;
}

void QuillmerePassivePage::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Kept alive through the callbacks below, which may retire it.
  const auto self = shared_from_this();
  if (finished_) return webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (webkit_navigation_action_is_redirect(action)) {
      webkit_policy_decision_ignore(decision);
      return reject(QM_PASSIVE_REDIRECTED);
    }
    // WebKitGTK does not say which frame a navigation is for: only the first navigation, the one
    // the reader starts, may go, and only to the target; a frame's own load is refused as a
    // response below.
    if (!navigated_ && uri != nullptr && request_.target == uri) {
      navigated_ = true;
      return webkit_policy_decision_use(decision);
    }
    return webkit_policy_decision_ignore(decision);
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return webkit_policy_decision_ignore(decision);
  auto* decided = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decided);
  const guint status = webkit_uri_response_get_status_code(response);
  const char* mime = webkit_uri_response_get_mime_type(response);
  const char* uri = webkit_uri_response_get_uri(response);
  const bool acceptable = webkit_response_policy_decision_is_main_frame_main_resource(decided) && status >= 200 &&
                          status <= 299 && mime != nullptr && std::string_view(mime) == "text/html" && uri != nullptr &&
                          request_.target == uri;
  if (!acceptable) return webkit_policy_decision_ignore(decision);
  if (request_.proof) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* proof = headers != nullptr ? soup_message_headers_get_one(headers, kProofHeader) : nullptr;
    if (proof == nullptr || *request_.proof != proof) {
      webkit_policy_decision_ignore(decision);
      return reject(QM_PASSIVE_BRAND_CHANGED);
    }
  }
  webkit_policy_decision_use(decision);
}

void QuillmerePassivePage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<QuillmerePassivePage*>(self)->load_changed(event);
}

void QuillmerePassivePage::load_changed(WebKitLoadEvent event) {
  const auto self = shared_from_this();
  if (finished_) return;
  if (event == WEBKIT_LOAD_REDIRECTED) return reject(QM_PASSIVE_REDIRECTED);
  if (event != WEBKIT_LOAD_FINISHED || loaded_) return;
  loaded_ = true;
  if (!shows_target()) return reject(QM_PASSIVE_CHANGED);
  // Taken out first: the handler may retire the reader, which lets go of it.
  const Ready ready = std::move(ready_);
  ready_ = nullptr;
  if (ready) ready(self);
}

gboolean QuillmerePassivePage::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  auto* page = static_cast<QuillmerePassivePage*>(self);
  const auto held = page->shared_from_this();
  page->reject(QM_PASSIVE_LOAD_FAILED);
  return TRUE;  // no error page: the reader is gone anyway
}

void QuillmerePassivePage::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* page = static_cast<QuillmerePassivePage*>(self);
  const auto held = page->shared_from_this();
  page->reject(QM_PASSIVE_STOPPED);
}

bool QuillmerePassivePage::shows_target() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && request_.target == uri;
}

bool QuillmerePassivePage::retire() {
  if (finished_) return false;
  finished_ = true;
  --g_live;
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_stop_loading(view_);
    view_ = nullptr;
  }
  // The view goes with its window, and its web process with it: on the next turn of the loop, since
  // this may run inside one of the view's own signals, and WebKit goes on using the view after
  // some of them (a web process that ended) have returned.
  if (window_ != nullptr) {
    g_idle_add(
        [](gpointer window) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(window));
          return G_SOURCE_REMOVE;
        },
        std::exchange(window_, nullptr));
  }
  if (rules_ != nullptr) g_object_unref(std::exchange(rules_, nullptr));
  if (!directory_.empty()) {
    // The compiled list WebKit has mapped stays readable to it after its file is gone.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
  request_.proof.reset();
  request_.appearance.reset();
  // Callers of the handlers hold their own copies, so these may go while one runs.
  ready_ = nullptr;
  failed_ = nullptr;
  return true;
}

void QuillmerePassivePage::reject(const char* message) {
  const std::string text = message != nullptr ? message : "";
  Failed failed = failed_;
  if (!retire()) return;
  if (failed) failed(text.c_str());
}

void QuillmerePassivePage::run(const char* world, std::string_view body, GVariant* arguments, Done done) {
  if (view_ == nullptr) {
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()), arguments, world,
                                                 nullptr, nullptr, on_ran, new Pending{shared_from_this(), std::move(done)});
}

void QuillmerePassivePage::snapshot(std::function<void(cairo_surface_t*)> done) {
  if (view_ == nullptr) return;
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               new PendingSnapshot{shared_from_this(), std::move(done)});
}

}  // namespace qm::gtk

namespace {

void open_passive_page(qm::gtk::QuillmerePassivePage::Request request, void* context, qm_passive_ready ready,
                       qm_passive_failed failed) {
  using Page = qm::gtk::QuillmerePassivePage;
  Page::open(
      std::move(request),
      [context, ready](const std::shared_ptr<Page>& page) {
        if (ready != nullptr) ready(context, page->handle());
      },
      [context, failed](const char* message) {
        if (failed != nullptr) failed(context, message);
      });
}

std::shared_ptr<qm::gtk::QuillmerePassivePage> held(qm_passive_page page) {
  return page != nullptr ? page->page.lock() : nullptr;
}

}  // namespace

extern "C" {

void qm_open_passive_page(const char* target, const char* origin, void* context, qm_passive_ready ready,
                          qm_passive_failed failed, double width, double height) {
  open_passive_page({target ? target : "", origin ? origin : "", std::nullopt, std::nullopt, width, height}, context,
                    ready, failed);
}

void qm_open_passive_brand_package(const char* target, const char* origin, const char* proof, qm_appearance appearance,
                                   void* context, qm_passive_ready ready, qm_passive_failed failed, double width,
                                   double height) {
  open_passive_page({target ? target : "", origin ? origin : "", std::string(proof ? proof : ""), appearance, width, height},
                    context, ready, failed);
}

bool qm_passive_page_retire(qm_passive_page page) {
  const auto reader = held(page);
  return reader && reader->retire();
}

void qm_passive_page_reject(qm_passive_page page, const char* message) {
  if (const auto reader = held(page)) reader->reject(message);
}

uint32_t qm_passive_page_live(void) { return qm::gtk::QuillmerePassivePage::live(); }

}  // extern "C"
