// The native raster preview on WebKitGTK: one preview at a time, each in a hidden view of its own
// (gtk/hidden_view.h) whose rule list lets only the blank document and data URLs load, showing a
// blank document whose Content-Security-Policy allows only data images; the one script runs in a
// private world, and the whole preview ends within its time limit. Every end (the script's answer,
// a failure, the limit, a cancel) counts once, and tears everything down, the rule folder with it.
#include "qm/raster_preview.h"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk/hidden_view.h"
#include "qm/app.h"
#include "support/json.h"

namespace qm::gtk {
namespace {

// The blank document the script runs in: it may show data images, and nothing else may load.
constexpr char kDocument[] =
    "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
    "'none'; img-src data:; connect-src 'none'; base-uri 'none'; form-action 'none'\">";
constexpr char kBlank[] = "about:blank";
// The offscreen window's side: the view shows nothing anyone sees, but is laid out like a shown one.
constexpr int kViewSide = 64;

class QuillmereRasterPreview : public std::enable_shared_from_this<QuillmereRasterPreview> {
 public:
  QuillmereRasterPreview(std::string script, std::string source, std::string identifier, std::string crop,
                         void* context, qm_raster_complete reply)
      : script_(std::move(script)),
        source_(std::move(source)),
        identifier_(std::move(identifier)),
        crop_(std::move(crop)),
        context_(context),
        reply_(reply) {}
  QuillmereRasterPreview(const QuillmereRasterPreview&) = delete;
  QuillmereRasterPreview& operator=(const QuillmereRasterPreview&) = delete;

  const std::string& identifier() const { return identifier_; }
  void start();
  // Ends the preview with the script's JSON text or none, the first time only.
  void complete(std::optional<std::string> result);

 private:
  void compiled(WebKitUserContentFilter* filter);
  void decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void finished();

  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  std::string script_;
  std::string source_;
  std::string identifier_;
  std::string crop_;  // JSON text: the crop object or null
  void* context_;
  qm_raster_complete reply_;  // cleared when the preview completes
  hidden::View view_;
  // Every holder keeps the preview until it has completed, except at the process's exit: the
  // folder goes then too, and the caller, gone with the process, is not called.
  hidden::RuleFolder rules_;
  bool started_ = false;    // the blank document's load was asked for
  bool navigated_ = false;  // its one navigation was let through
  bool loaded_ = false;     // it finished loading
};

// The preview that runs; main thread only, so no lock.
std::shared_ptr<QuillmereRasterPreview> g_active;

void QuillmereRasterPreview::start() {
  if (!rules_.compile(QM_RASTER_RULES_FOLDER, QM_RASTER_RULES_IDENTIFIER, hidden::rules_json({"^about:blank$", "^data:"}),
                      [self = shared_from_this()](WebKitUserContentFilter* filter) { self->compiled(filter); })) {
    return complete(std::nullopt);
  }
  hidden::after(QM_RASTER_LIMIT_MS, [self = shared_from_this()] { self->complete(std::nullopt); });
}

void QuillmereRasterPreview::compiled(WebKitUserContentFilter* filter) {
  // A completed preview has released its rule folder, which then hears no more of the compiler.
  if (filter == nullptr) return complete(std::nullopt);
  view_ = hidden::open_view(filter, kViewSide, kViewSide);
  webkit_user_content_filter_unref(filter);
  g_signal_connect(view_.view, "decide-policy", G_CALLBACK(on_decide), this);
  g_signal_connect(view_.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_.view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  started_ = true;
  // No base URL: the document is about:blank.
  webkit_web_view_load_html(view_.view, kDocument, nullptr);
}

gboolean QuillmereRasterPreview::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                           gpointer self) {
  static_cast<QuillmereRasterPreview*>(self)->decide(decision, type);
  return TRUE;
}

void QuillmereRasterPreview::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (reply_ == nullptr || loaded_) return webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // WebKitGTK does not say which frame a navigation is for: only the first one, the blank
    // document this preview loads, may go.
    if (!navigated_ && uri != nullptr && std::string_view(uri) == kBlank) {
      navigated_ = true;
      return webkit_policy_decision_use(decision);
    }
    return webkit_policy_decision_ignore(decision);
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* decided = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decided));
    if (webkit_response_policy_decision_is_main_frame_main_resource(decided) && uri != nullptr &&
        std::string_view(uri) == kBlank) {
      return webkit_policy_decision_use(decision);
    }
  }
  webkit_policy_decision_ignore(decision);
}

void QuillmereRasterPreview::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* preview = static_cast<QuillmereRasterPreview*>(self);
  if (event == WEBKIT_LOAD_FINISHED) preview->finished();
}

void QuillmereRasterPreview::finished() {
  const auto self = shared_from_this();
  if (reply_ == nullptr || !started_ || loaded_) return;
  const char* uri = webkit_web_view_get_uri(view_.view);
  if (uri == nullptr || std::string_view(uri) != kBlank) return complete(std::nullopt);
  loaded_ = true;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "source", g_variant_new_string(source_.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "crop", g_variant_new_string(crop_.c_str()));
  // The image is the view's now: this object lets go of it at once.
  std::string{}.swap(source_);
  std::string{}.swap(crop_);
  hidden::run(view_.view, QM_RASTER_WORLD, script_, g_variant_builder_end(&arguments),
              [self](page_call::Outcome outcome, const char* json) {
                if (outcome == page_call::Outcome::value && json != nullptr) return self->complete(std::string(json));
                self->complete(std::nullopt);
              });
}

gboolean QuillmereRasterPreview::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  auto* preview = static_cast<QuillmereRasterPreview*>(self);
  const auto held = preview->shared_from_this();
  preview->complete(std::nullopt);
  return TRUE;  // no error page
}

void QuillmereRasterPreview::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* preview = static_cast<QuillmereRasterPreview*>(self);
  const auto held = preview->shared_from_this();
  preview->complete(std::nullopt);
}

void QuillmereRasterPreview::complete(std::optional<std::string> result) {
  if (reply_ == nullptr) return;
  const qm_raster_complete reply = std::exchange(reply_, nullptr);
  void* const context = std::exchange(context_, nullptr);
  hidden::close_view(view_, this);
  rules_.release();
  std::string{}.swap(source_);
  std::string{}.swap(crop_);
  std::string{}.swap(script_);
  std::string{}.swap(identifier_);
  // Every caller holds this object, so clearing the active preview never destroys it here.
  if (g_active.get() == this) g_active.reset();
  // Only an object's JSON text of 1 to QM_RASTER_RESULT_LIMIT bytes counts.
  const bool usable = result && !result->empty() && result->size() <= QM_RASTER_RESULT_LIMIT && result->front() == '{';
  reply(context, usable ? result->c_str() : nullptr);
}

// What qm_preview_raster hands to the main thread.
struct StartRequest {
  std::optional<std::string> script;
  std::optional<std::string> source;
  std::optional<std::string> identifier;
  std::uint16_t left, top, width, height;
  void* context;
  qm_raster_current current;
  qm_raster_complete complete;
};

std::optional<std::string> utf8_text(const char* text) {
  if (text == nullptr || !g_utf8_validate(text, -1, nullptr)) return std::nullopt;
  return std::string(text);
}

bool is_identifier(const std::optional<std::string>& text) {
  return text && g_utf8_strlen(text->c_str(), -1) == QM_RASTER_IDENTIFIER_LENGTH;
}

void start_preview(StartRequest& request) {
  const bool refused = g_active || !request.script || !request.source || !is_identifier(request.identifier) ||
                       (request.current != nullptr && !request.current(request.context));
  if (refused) {
    if (request.complete != nullptr) request.complete(request.context, nullptr);
    return;
  }
  json::Value crop(nullptr);
  if (request.width != 0 && request.height != 0) {
    crop = json::Object{{"left", request.left}, {"top", request.top}, {"width", request.width}, {"height", request.height}};
  }
  g_active = std::make_shared<QuillmereRasterPreview>(std::move(*request.script), std::move(*request.source),
                                                      std::move(*request.identifier), json::write(crop),
                                                      request.context, request.complete);
  // Held here too: a failure at once clears the active preview.
  const auto preview = g_active;
  preview->start();
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

void qm_preview_raster(const char* script, const char* source, const char* identifier, uint16_t left, uint16_t top,
                       uint16_t width, uint16_t height, void* context, qm_raster_current current,
                       qm_raster_complete complete) {
  using qm::gtk::StartRequest;
  auto* request = new StartRequest{qm::gtk::utf8_text(script), qm::gtk::utf8_text(source), qm::gtk::utf8_text(identifier),
                                   left, top, width, height, context, current, complete};
  qm_app_post(
      [](void* raw) {
        std::unique_ptr<StartRequest> owned(static_cast<StartRequest*>(raw));
        qm::gtk::start_preview(*owned);
      },
      // The loop will not run it: the caller still hears its one answer.
      [](void* raw) {
        std::unique_ptr<StartRequest> owned(static_cast<StartRequest*>(raw));
        if (owned->complete != nullptr) owned->complete(owned->context, nullptr);
      },
      request);
}

void qm_cancel_raster(const char* identifier) {
  auto* wanted = new std::optional<std::string>(qm::gtk::utf8_text(identifier));
  qm_app_post(
      [](void* raw) {
        std::unique_ptr<std::optional<std::string>> owned(static_cast<std::optional<std::string>*>(raw));
        const auto& active = qm::gtk::g_active;
        if (!active || !qm::gtk::is_identifier(*owned) || **owned != active->identifier()) return;
        // Held: completing clears the active preview.
        const auto preview = active;
        preview->complete(std::nullopt);
      },
      [](void* raw) { delete static_cast<std::optional<std::string>*>(raw); }, wanted);
}

}  // extern "C"
