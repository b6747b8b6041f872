#pragma once
// The passive page reader on WebKitGTK, as the capture flows of this layer use it: a webview in an
// offscreen window of its own (where it lays out, paints and snapshots like a shown view without
// ever joining the application's window), its own user content manager with the compiled rule
// list, in-memory website data and page scripts off. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/page_call.h"
#include "gtk/hidden_view.h"
#include "qm/passive_page.h"

namespace qm::gtk {
class QuillmerePassivePage;
}  // namespace qm::gtk

// What the plain-function surface hands out for a live reader: valid while the reader lives.
struct qm_passive_page_s {
  std::weak_ptr<qm::gtk::QuillmerePassivePage> page;
};

namespace qm::gtk {

class QuillmerePassivePage : public std::enable_shared_from_this<QuillmerePassivePage> {
 public:
  using Ready = std::function<void(const std::shared_ptr<QuillmerePassivePage>&)>;
  using Failed = std::function<void(const char* message)>;
  struct Request {
    std::string target;
    std::string origin;
    std::optional<std::string> proof;
    std::optional<qm_appearance> appearance;
    double width = 0, height = 0;
  };

  // Opens a reader and hands it back, still starting; with QM_PASSIVE_MAX_READERS live, `failed`
  // hears the busy sentence at once and there is none.
  static std::shared_ptr<QuillmerePassivePage> open(Request request, Ready ready, Failed failed);
  static std::uint32_t live();

  ~QuillmerePassivePage();
  QuillmerePassivePage(const QuillmerePassivePage&) = delete;
  QuillmerePassivePage& operator=(const QuillmerePassivePage&) = delete;

  bool finished() const { return finished_; }
  const std::string& target() const { return request_.target; }
  double width() const { return request_.width; }
  // Nullptr once retired.
  WebKitWebView* view() const { return view_.view; }
  // Whether the webview still shows exactly the target.
  bool shows_target() const;
  bool retire();
  void reject(const char* message);

  // Runs `body` as an async function of `arguments` (an a{sv} vardict; a floating one is sunk) in
  // `world` of the main frame. `done` is called at most once, and never once the reader is finished;
  // a call that failed because the web process ended is answered by the reader's stop instead.
  using Done = std::function<void(page_call::Outcome outcome, const char* json)>;
  void run(const char* world, std::string_view body, GVariant* arguments, Done done);
  // Snapshots the visible viewport; `done` gets the image (nullptr on failure), at most once and
  // never once the reader is finished. The surface is the callee's only during the call. The image
  // is in the view's device pixels, `scale` of them to a CSS pixel (2 on a display scaled to 200 %),
  // so a rectangle the page measured is multiplied by `scale` to find it in the image.
  using Snapshot = std::function<void(cairo_surface_t* image, double scale)>;
  void snapshot(Snapshot done);

 private:
  QuillmerePassivePage(Request request, Ready ready, Failed failed);
  void start();
  void compiled(WebKitUserContentFilter* filter);
  void decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void load_changed(WebKitLoadEvent event);
  void call_failed(const std::string& world, const Done& done);

  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  Request request_;
  Ready ready_;
  Failed failed_;
  bool finished_ = false;
  bool navigated_ = false;   // the one main-frame navigation has been let through
  bool loaded_ = false;      // the page finished loading
  hidden::View view_;  // the webview and the offscreen window holding it
  hidden::RuleFolder rules_;  // the compiled list in its private folder
  qm_passive_page_s handle_;

 public:
  qm_passive_page handle() { return &handle_; }
};

}  // namespace qm::gtk
