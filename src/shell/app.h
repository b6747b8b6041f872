#pragma once
// The core half of the webview application shell: windows and webviews by label, the application's
// registered state, the run events and the set-up step. Every call goes to the platform through the
// plain functions of native/qm; everything here runs on the main thread unless said otherwise.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "qm/content_filter.h"
#include "qm/scheme.h"
#include "qm/types.h"
#include "shell/context.h"
#include "support/result.h"

namespace qm::shell {

// The failure of work posted to the main thread once the event loop has ended.
inline constexpr std::string_view kLoopEnded = "The event loop is not running.";
// How the shell words a failed set-up step.
inline constexpr std::string_view kSetupFailedPrefix = "error encountered during setup hook: ";

// A failed load never finishes; what the platform shows in its place is no page of its URL.
enum class LoadEvent { Started, Finished, Failed };
enum class WindowEvent { CloseRequested, Destroyed, Resized, ScaleChanged };

struct Navigation {
  std::string url;
  std::optional<bool> main_frame;  // none when the platform cannot tell
};

// The hooks of a webview. An empty navigation hook allows everything; empty new-window and download
// hooks refuse, and so does an empty permission hook.
struct WebviewHooks {
  std::function<bool(const Navigation&)> navigation;
  std::function<void(LoadEvent, std::string_view url)> page_load;
  std::function<bool(std::string_view url)> new_window;
  std::function<bool(std::string_view url)> download;
  std::function<bool(std::string_view kind)> permission;
};

class App;

class Window {
 public:
  Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  qm_window id() const { return id_; }
  App& app() const { return app_; }

  void show() const;
  bool visible() const;
  void request_close() const;
  // The window-event hook (one; a later call replaces it). For CloseRequested, true keeps the window.
  void on_event(std::function<bool(WindowEvent)> hook) { hook_ = std::move(hook); }
  // Adds a watcher of every event but CloseRequested, called after the hook; watchers stay for the
  // window's life.
  void watch(std::function<void(WindowEvent)> watcher) { watchers_.push_back(std::move(watcher)); }

 private:
  friend class App;
  friend struct WindowBox;
  App& app_;
  std::string label_;
  qm_window id_ = 0;
  std::function<bool(WindowEvent)> hook_;
  std::vector<std::function<void(WindowEvent)>> watchers_;
};

class Webview {
 public:
  Webview(App& app, std::string label, std::string window_label)
      : app_(app), label_(std::move(label)), window_label_(std::move(window_label)) {}
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }
  qm_webview id() const { return id_; }
  App& app() const { return app_; }

  bool navigate(std::string_view url) const;
  std::optional<std::string> url() const;
  // Runs an async function body in the page's world; `done` gets the JSON result or the error text.
  bool evaluate(std::string_view body,
                std::function<void(std::optional<std::string> json, std::optional<std::string> error)> done = {}) const;

 private:
  friend class App;
  App& app_;
  std::string label_;
  std::string window_label_;
  qm_webview id_ = 0;
};

struct WindowSpec {
  std::string label;
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
};

struct WebviewSpec {
  std::string label;
  std::string url;
  qm_rect bounds{};
  bool auto_resize = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> store_identifier;
  // A prepared configuration to build the webview with, instead of the data directory; stays the
  // caller's.
  qm_webview_configuration configuration = nullptr;
};

struct RunEvent {
  enum class Kind { Exit, ExitRequested, Ready, Opened };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;    // ExitRequested: present when the exit was asked with a status
  std::vector<std::string> urls;   // Opened
  // ExitRequested only: keeps the application running.
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;

class App {
 public:
  // Registers the application's scheme, served from the configuration's embedded front end.
  explicit App(const Context& context);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }

  // Runs the set-up step; its failure comes back worded as the shell words it.
  Result<void> setup(const std::function<Result<void>(App&)>& step);

  Result<std::shared_ptr<Window>> create_window(const WindowSpec& wanted);
  Result<std::shared_ptr<Webview>> create_webview(const Window& window, const WebviewSpec& wanted,
                                                  WebviewHooks hooks);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<Webview> webview(std::string_view label) const;

  // Registered application state, one object per type.
  template <class T> void manage(std::shared_ptr<T> value) {
    state_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(value));
  }
  template <class T> std::shared_ptr<T> state() const {
    const auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Queues work on the main thread; false when the loop has ended. Any thread.
  static bool post(std::function<void()> task);

  // Runs the event loop with the handler until the application exits; answers the exit status.
  int run(RunEventHandler handler);
  // Asks the application to exit with a status (ExitRequested carrying it, then Exit).
  void exit(int status);

  // Serves one URL of the application's scheme (the platform's scheme handler calls this).
  void serve(std::string_view url, qm_scheme_response& response) const;

 private:
  friend struct WindowBox;
  friend struct WebviewBox;
  void raise(RunEvent& event);
  // The platform's receiver of links the desktop opened: raises Opened with them.
  static void links_opened(void* context, const char* const* urls, std::size_t count);
  void window_destroyed(const std::string& label);
  void webview_gone(const std::string& label);
  void request_exit(std::optional<int> status);

  const Context& context_;
  // Platform contexts reach the application through this; it is cleared when the application goes,
  // so a platform that outlives it calls nothing.
  std::shared_ptr<App*> self_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<Webview>, std::less<>> webviews_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  RunEventHandler handler_;
  bool running_ = false;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace qm::shell
