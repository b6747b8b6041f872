// The passive page reader on WebKitGTK: one compiled rule list in a private folder, one hidden
// webview in an offscreen window, one navigation to exactly the target, and a limit on the whole
// read that is never cancelled. Everything ends at retirement, which happens exactly once.
#include "gtk/passive_page.h"

#include <algorithm>
#include <utility>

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
  return hidden::rules_json({own, "^data:", "^blob:"});
}

// The colour scheme a brand package page is shown in, given to this reader alone: WebKitGTK keeps
// one appearance for the whole process, and changing that would change the application's own pages
// too. Its form controls and default colours follow this user style sheet; the page's own
// "prefers-color-scheme" conditions are turned round by the specimen script when it reads the page.
constexpr char kLightSheet[] = ":root{color-scheme:light}";
constexpr char kDarkSheet[] = ":root{color-scheme:dark}";

// A call that only answers, to learn whether the web process still runs.
constexpr std::string_view kAlive = "return true;";

// Runs `work` on the reader after `milliseconds`, keeping the reader alive until then.
template <class Work> void after(unsigned milliseconds, std::shared_ptr<QuillmerePassivePage> page, Work work) {
  hidden::after(milliseconds, [page = std::move(page), work = std::move(work)] { work(*page); });
}

struct PendingSnapshot {
  std::shared_ptr<QuillmerePassivePage> page;
  QuillmerePassivePage::Snapshot done;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(raw));
  GError* error = nullptr;
  cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  // The offscreen window takes the screen's scale, and WebKit snapshots at the view's device scale.
  WebKitWebView* view = pending->page->view();
  if (!pending->page->finished()) {
    pending->done(image, view != nullptr ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(view))) : 1.0);
  }
  if (image != nullptr) cairo_surface_destroy(image);
}

}  // namespace

QuillmerePassivePage::QuillmerePassivePage(Request request, Ready ready, Failed failed)
    : request_(std::move(request)), ready_(std::move(ready)), failed_(std::move(failed)) {}

QuillmerePassivePage::~QuillmerePassivePage() { retire(); }

std::uint32_t QuillmerePassivePage::live() { return g_live; }

std::shared_ptr<QuillmerePassivePage> QuillmerePassivePage::open(Request request, Ready ready, Failed failed) {
  if (g_live >= QM_PASSIVE_MAX_READERS) {
    if (failed) failed(QM_PASSIVE_BUSY);
    return nullptr;
  }
  ++g_live;
  std::shared_ptr<QuillmerePassivePage> page(new QuillmerePassivePage(std::move(request), std::move(ready), std::move(failed)));
  page->handle_.page = page;
  page->start();
  return page;
}

void QuillmerePassivePage::start() {
  // The limit covers the whole read and keeps the reader alive until it has fired.
  after(QM_PASSIVE_READ_LIMIT_MS, shared_from_this(), [](QuillmerePassivePage& page) { page.reject(QM_PASSIVE_TIMED_OUT); });
  if (!rules_.compile(QM_PASSIVE_RULES_FOLDER, QM_PASSIVE_RULES_IDENTIFIER, rules_json(request_.origin),
                      [page = shared_from_this()](WebKitUserContentFilter* filter) { page->compiled(filter); })) {
    reject(QM_PASSIVE_ISOLATION);
  }
}

void QuillmerePassivePage::compiled(WebKitUserContentFilter* filter) {
  // A retired reader has released its rule folder, which then hears no more of the compiler.
  if (filter == nullptr) return reject(QM_PASSIVE_ISOLATION);

  const std::optional<qm_appearance> appearance = request_.appearance;
  view_ = hidden::open_view(filter, static_cast<int>(request_.width), static_cast<int>(request_.height),
                            [appearance](WebKitUserContentManager* content) {
                              if (!appearance) return;
                              const bool dark = *appearance == QM_APPEARANCE_DARK;
                              webkit_user_content_manager_add_style_sheet(
                                  content, webkit_user_style_sheet_new(dark ? kDarkSheet : kLightSheet,
                                                                       WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                       WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
                            });
  webkit_user_content_filter_unref(filter);

  g_signal_connect(view_.view, "decide-policy", G_CALLBACK(on_decide), this);
  g_signal_connect(view_.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_.view, "web-process-terminated", G_CALLBACK(on_terminated), this);

  webkit_web_view_load_uri(view_.view, request_.target.c_str());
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
  const char* uri = view_.view != nullptr ? webkit_web_view_get_uri(view_.view) : nullptr;
  return uri != nullptr && request_.target == uri;
}

bool QuillmerePassivePage::retire() {
  if (finished_) return false;
  finished_ = true;
  --g_live;
  hidden::close_view(view_, this);
  rules_.release();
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
  if (view_.view == nullptr) {
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  hidden::run(view_.view, world, body, arguments,
              [page = shared_from_this(), world = std::string(world), done = std::move(done)](page_call::Outcome outcome,
                                                                                           const char* json) {
                if (page->finished()) return;
                if (outcome != page_call::Outcome::failed) return done(outcome, json);
                page->call_failed(world, done);
              });
}

void QuillmerePassivePage::call_failed(const std::string& world, const Done& done) {
  // A call fails too when the web process ends under it, and WebKit answers the call before it
  // reports the end; the caller's sentence would then stand for the reader's stop. A second, empty
  // call tells the two apart: it fails only once the process has gone, and the end, which is on
  // its way, then answers for the reader (or, should it never come, the read's limit does).
  hidden::run(view_.view, world.c_str(), kAlive, nullptr,
              [page = shared_from_this(), done](page_call::Outcome outcome, const char*) {
                if (page->finished() || outcome == page_call::Outcome::failed) return;
                done(page_call::Outcome::failed, nullptr);
              });
}

void QuillmerePassivePage::snapshot(Snapshot done) {
  if (view_.view == nullptr) return;
  webkit_web_view_get_snapshot(view_.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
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
