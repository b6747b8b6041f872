#pragma once
// The in-memory double of the platform surface (native/qm) for unit tests. It records what the core
// asks of the platform and lets a test play the platform's part: run the posted work, answer
// navigations, report page loads and window events, fetch from the application's scheme and post
// page messages through the page bridge. Single-threaded apart from posting, which any thread may do.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/scheme.h"
#include "qm/shell.h"
#include "qm/webview.h"
#include "qm/window.h"

namespace qm::platform_double {

struct WindowRecord {
  qm_window id = 0;
  std::string title;
  double width = 0, height = 0, min_width = 0, min_height = 0;
  bool visible = false;
  qm_window_events events{};
  // The background colour set through qm_set_shell_background, as r, g, b.
  std::optional<std::array<std::uint8_t, 3>> background;
};

struct WebviewRecord {
  qm_webview id = 0;
  qm_window window = 0;
  std::string url;                            // the main frame's URL: the last navigation requested
  std::vector<std::string> navigations;       // every navigation requested, the first page included
  qm_rect bounds{};
  bool auto_resize = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> store_identifier;
  qm_webview_configuration configuration = nullptr;  // the prepared configuration it was built with
  qm_webview_hooks hooks{};
  bool bridge = false;
  void* bridge_context = nullptr;
  qm_shell_request request = nullptr;
  qm_shell_release release = nullptr;
  std::optional<std::array<std::uint8_t, 3>> background;
  std::vector<std::string> scripts;           // every script evaluated, in order
};

// What the page got for one message.
struct PageAnswer {
  bool settled = false;
  bool ok = false;
  std::string text;  // the JSON result, or the error message
};

class Platform {
 public:
  static Platform& get();

  // Gives every context back (bridges, webviews, windows) and forgets everything.
  void reset();
  // Doubles of other features, in files of their own, forget their state with the platform's.
  void also_reset(std::function<void()> forget) { also_reset_.push_back(std::move(forget)); }

  // --- what the platform answers ---
  bool display = true;
  std::optional<std::string> user_data_directory;
  std::optional<std::string> resource_directory;
  bool refuse_posts = false;
  bool refuse_navigation = false;
  bool refuse_webviews = false;
  bool refuse_bridge = false;

  // --- the main loop ---
  // Runs posted work, also work posted meanwhile, until none is left; the number run.
  std::size_t run_posted();
  std::size_t queued() const;
  bool stopped() const { return stopped_; }
  unsigned stops() const { return stops_; }
  // The process is asked to terminate.
  void terminate();

  // --- windows ---
  WindowRecord* window(qm_window id);
  std::vector<WindowRecord*> windows();
  // The user asks to close the window: true when it closed.
  bool request_close(qm_window id);
  void destroy_window(qm_window id);

  // --- webviews ---
  WebviewRecord* webview(qm_webview id);
  std::vector<WebviewRecord*> webviews();
  // The navigation hook's answer for a navigation of the webview.
  bool decide_navigation(qm_webview id, std::string_view url, std::optional<bool> main_frame = std::nullopt);
  void load(qm_webview id, int event, std::string_view url);
  bool ask_new_window(qm_webview id, std::string_view url);
  bool ask_download(qm_webview id, std::string_view url);
  // The page asks for a permission; false when it is denied.
  bool ask_permission(qm_webview id, std::string_view kind);
  // Completes the i-th evaluation still waiting.
  std::size_t pending_evaluations() const;
  void complete_evaluation(std::size_t index, const char* json, const char* error);

  // --- the application's scheme ---
  struct Fetched {
    int status = 0;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;
  };
  std::optional<Fetched> fetch(std::string_view url);

  // --- the page bridge ---
  // Posts a message as the page would: from the webview's main frame (or not) at a URL, with the
  // body as the page serialised it (none when it could not be). Refusals settle at once; admitted
  // messages settle once the core replies and the posted completion has run.
  std::shared_ptr<PageAnswer> post_page_message(qm_webview id, bool main_frame, std::string_view frame_url,
                                                std::optional<std::string_view> body);

  // A reply handle whose answer lands in `answer`, for calling the core's request callback directly.
  static qm_reply_handle* make_reply(const std::shared_ptr<PageAnswer>& answer);

  // The application asked the loop to stop.
  void mark_stopped() {
    stopped_ = true;
    ++stops_;
  }

  // Internal state, for the double's own functions.
  struct Impl;
  Impl& impl();

 private:
  Platform();
  bool stopped_ = false;
  unsigned stops_ = 0;
  std::unique_ptr<Impl> impl_;
  std::vector<std::function<void()>> also_reset_;
};

}  // namespace qm::platform_double
