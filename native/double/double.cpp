// The in-memory platform: every function of native/qm, backed by records a test can read and drive.
#include "double/double.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "qm/app.h"
#include "qm/paths.h"
#include "common/page_bridge.h"

struct qm_reply_handle {
  std::shared_ptr<qm::platform_double::PageAnswer> answer;
};

namespace qm::platform_double {

struct Posted {
  qm_task run;
  qm_task drop;
  void* data;
};

struct Scheme {
  std::string name;
  qm_scheme_handler handler;
  void* context;
};

struct Evaluation {
  qm_script_done done;
  void* context;
};

struct Platform::Impl {
  mutable std::mutex posts_mutex;
  std::deque<Posted> posts;
  std::thread::id main_thread = std::this_thread::get_id();
  qm_task terminate = nullptr;
  void* terminate_data = nullptr;
  std::vector<Scheme> schemes;
  std::map<qm_window, WindowRecord> windows;
  std::map<qm_webview, WebviewRecord> webviews;
  std::vector<Evaluation> evaluations;
  qm_window next_window = 1;
  qm_webview next_webview = 1;
};

Platform::Platform() : impl_(std::make_unique<Impl>()) {}

Platform& Platform::get() {
  static Platform platform;
  return platform;
}

Platform::Impl& Platform::impl() { return *impl_; }

void Platform::reset() {
  for (const auto& forget : also_reset_) forget();
  Impl& m = *impl_;
  // Contexts are given back without events: the application that would hear them may be gone.
  for (auto& [id, w] : m.webviews) {
    if (w.bridge && w.release && w.bridge_context) w.release(w.bridge_context);
    if (w.hooks.release) w.hooks.release(w.hooks.context);
  }
  m.webviews.clear();
  for (auto& [id, w] : m.windows) {
    if (w.events.release) w.events.release(w.events.context);
  }
  m.windows.clear();
  std::deque<Posted> left;
  {
    std::lock_guard lock(m.posts_mutex);
    left.swap(m.posts);
  }
  for (Posted& p : left) {
    if (p.drop) p.drop(p.data);
  }
  for (Evaluation& e : m.evaluations) {
    if (e.done) e.done(e.context, nullptr, QM_WEBVIEW_GONE);
  }
  impl_ = std::make_unique<Impl>();
  display = true;
  user_data_directory.reset();
  resource_directory.reset();
  refuse_posts = refuse_navigation = refuse_webviews = refuse_bridge = false;
  stopped_ = false;
  stops_ = 0;
}

std::size_t Platform::run_posted() {
  std::size_t count = 0;
  for (;;) {
    Posted next{};
    {
      std::lock_guard lock(impl_->posts_mutex);
      if (impl_->posts.empty()) return count;
      next = impl_->posts.front();
      impl_->posts.pop_front();
    }
    next.run(next.data);
    ++count;
  }
}

std::size_t Platform::queued() const {
  std::lock_guard lock(impl_->posts_mutex);
  return impl_->posts.size();
}

void Platform::terminate() {
  if (impl_->terminate) impl_->terminate(impl_->terminate_data);
}

WindowRecord* Platform::window(qm_window id) {
  const auto it = impl_->windows.find(id);
  return it == impl_->windows.end() ? nullptr : &it->second;
}

std::vector<WindowRecord*> Platform::windows() {
  std::vector<WindowRecord*> out;
  for (auto& [id, w] : impl_->windows) out.push_back(&w);
  return out;
}

bool Platform::request_close(qm_window id) {
  WindowRecord* w = window(id);
  if (w == nullptr) return false;
  if (w->events.close_requested && w->events.close_requested(w->events.context)) return false;
  destroy_window(id);
  return true;
}

void Platform::destroy_window(qm_window id) {
  WindowRecord* w = window(id);
  if (w == nullptr) return;
  const qm_window_events events = w->events;
  impl_->windows.erase(id);
  if (events.destroyed) events.destroyed(events.context);
  // Children go after their window, as GTK destroys them.
  for (auto it = impl_->webviews.begin(); it != impl_->webviews.end();) {
    if (it->second.window != id) {
      ++it;
      continue;
    }
    const WebviewRecord record = it->second;
    it = impl_->webviews.erase(it);
    if (record.bridge && record.release && record.bridge_context) record.release(record.bridge_context);
    if (record.hooks.release) record.hooks.release(record.hooks.context);
  }
  if (events.release) events.release(events.context);
}

WebviewRecord* Platform::webview(qm_webview id) {
  const auto it = impl_->webviews.find(id);
  return it == impl_->webviews.end() ? nullptr : &it->second;
}

std::vector<WebviewRecord*> Platform::webviews() {
  std::vector<WebviewRecord*> out;
  for (auto& [id, w] : impl_->webviews) out.push_back(&w);
  return out;
}

bool Platform::decide_navigation(qm_webview id, std::string_view url, std::optional<bool> main_frame) {
  WebviewRecord* w = webview(id);
  if (w == nullptr) return false;
  if (w->hooks.navigation == nullptr) return true;
  const std::string text(url);
  const qm_navigation nav{text.c_str(), main_frame.has_value(), main_frame.value_or(false)};
  return w->hooks.navigation(w->hooks.context, &nav);
}

void Platform::load(qm_webview id, int event, std::string_view url) {
  WebviewRecord* w = webview(id);
  if (w == nullptr || w->hooks.page_load == nullptr) return;
  if (event == QM_LOAD_STARTED) w->url = std::string(url);
  w->hooks.page_load(w->hooks.context, event, std::string(url).c_str());
}

bool Platform::ask_new_window(qm_webview id, std::string_view url) {
  WebviewRecord* w = webview(id);
  return w != nullptr && w->hooks.new_window != nullptr && w->hooks.new_window(w->hooks.context, std::string(url).c_str());
}

bool Platform::ask_download(qm_webview id, std::string_view url) {
  WebviewRecord* w = webview(id);
  return w != nullptr && w->hooks.download != nullptr && w->hooks.download(w->hooks.context, std::string(url).c_str());
}

std::size_t Platform::pending_evaluations() const { return impl_->evaluations.size(); }

void Platform::complete_evaluation(std::size_t index, const char* json, const char* error) {
  if (index >= impl_->evaluations.size()) return;
  const Evaluation e = impl_->evaluations[index];
  impl_->evaluations.erase(impl_->evaluations.begin() + static_cast<std::ptrdiff_t>(index));
  if (e.done) e.done(e.context, json, error);
}

std::optional<Platform::Fetched> Platform::fetch(std::string_view url) {
  const auto u = std::string(url);
  const std::size_t colon = u.find(':');
  if (colon == std::string::npos) return std::nullopt;
  for (const Scheme& s : impl_->schemes) {
    if (s.name != u.substr(0, colon)) continue;
    qm_scheme_response r{0, nullptr, nullptr, 0, nullptr};
    s.handler(s.context, u.c_str(), &r);
    Fetched f;
    f.status = r.status;
    f.content_type = r.content_type ? r.content_type : "";
    f.body.assign(reinterpret_cast<const char*>(r.body), r.length);
    if (r.content_security_policy) f.content_security_policy = r.content_security_policy;
    return f;
  }
  return std::nullopt;
}

qm_reply_handle* Platform::make_reply(const std::shared_ptr<PageAnswer>& answer) { return new qm_reply_handle{answer}; }

std::shared_ptr<PageAnswer> Platform::post_page_message(qm_webview id, bool main_frame, std::string_view frame_url,
                                                        std::optional<std::string_view> body) {
  auto answer = std::make_shared<PageAnswer>();
  WebviewRecord* w = webview(id);
  if (w == nullptr || !w->bridge) return answer;  // nothing listens: the page never hears back
  namespace pb = qm::page_bridge;
  auto admitted = pb::admit(pb::Sender{true, main_frame, frame_url}, body);
  if (!admitted) {
    answer->settled = true;
    answer->text = admitted.error();
    return answer;
  }
  w->request(w->bridge_context, std::string(frame_url).c_str(), admitted->c_str(), new qm_reply_handle{answer});
  return answer;
}

}  // namespace qm::platform_double

using qm::platform_double::Platform;

extern "C" {

bool qm_app_init(void) {
  Platform::get().impl().main_thread = std::this_thread::get_id();
  return Platform::get().display;
}

bool qm_app_on_main_thread(void) { return std::this_thread::get_id() == Platform::get().impl().main_thread; }

bool qm_app_post(qm_task run, qm_task drop, void* data) {
  Platform& p = Platform::get();
  {
    std::lock_guard lock(p.impl().posts_mutex);
    if (!p.refuse_posts && !p.stopped()) {
      p.impl().posts.push_back({run, drop, data});
      return true;
    }
  }
  if (drop) drop(data);
  return false;
}

void qm_app_run(void) {
  Platform& p = Platform::get();
  // Without a real loop, running means working off what is queued until the application stops or
  // nothing is left to do.
  while (!p.stopped()) {
    qm::platform_double::Posted next{};
    {
      std::lock_guard lock(p.impl().posts_mutex);
      if (p.impl().posts.empty()) break;
      next = p.impl().posts.front();
      p.impl().posts.pop_front();
    }
    next.run(next.data);
  }
}

void qm_app_stop(void) { Platform::get().mark_stopped(); }

void qm_app_on_terminate(qm_task handler, void* data) {
  Platform::get().impl().terminate = handler;
  Platform::get().impl().terminate_data = data;
}

bool qm_paths_user_data_directory(qm_text_sink sink, void* context) {
  const auto& dir = Platform::get().user_data_directory;
  if (!dir) return false;
  sink(context, dir->data(), dir->size());
  return true;
}

bool qm_paths_resource_directory(qm_text_sink sink, void* context) {
  const auto& dir = Platform::get().resource_directory;
  if (!dir) return false;
  sink(context, dir->data(), dir->size());
  return true;
}

qm_window qm_window_create(const char* title, double width, double height, double min_width, double min_height,
                           const qm_window_events* events) {
  auto& m = Platform::get().impl();
  if (events == nullptr) return 0;
  qm::platform_double::WindowRecord w;
  w.id = m.next_window++;
  w.title = title ? title : "";
  w.width = width;
  w.height = height;
  w.min_width = min_width;
  w.min_height = min_height;
  w.events = *events;
  m.windows.emplace(w.id, w);
  return w.id;
}

void qm_window_show(qm_window window) {
  if (auto* w = Platform::get().window(window)) w->visible = true;
}

bool qm_window_is_visible(qm_window window) {
  auto* w = Platform::get().window(window);
  return w != nullptr && w->visible;
}

void qm_window_request_close(qm_window window) { Platform::get().request_close(window); }

void qm_window_destroy(qm_window window) { Platform::get().destroy_window(window); }

bool qm_scheme_register(const char* scheme, qm_scheme_handler handler, void* context) {
  auto& m = Platform::get().impl();
  if (scheme == nullptr || handler == nullptr || !m.webviews.empty()) return false;
  for (const auto& s : m.schemes) {
    if (s.name == scheme) return false;
  }
  m.schemes.push_back({scheme, handler, context});
  return true;
}

qm_webview qm_webview_create(qm_window window, const qm_webview_options* options, const qm_webview_hooks* hooks,
                             qm_text_sink error, void* error_context) {
  Platform& p = Platform::get();
  auto& m = p.impl();
  const auto refuse = [&](std::string_view text) {
    if (error) error(error_context, text.data(), text.size());
    return qm_webview{0};
  };
  if (p.window(window) == nullptr || options == nullptr || hooks == nullptr) return refuse(QM_WEBVIEW_NO_WINDOW);
  if (p.refuse_webviews) return refuse(QM_WEBVIEW_NOT_CREATED);
  qm::platform_double::WebviewRecord w;
  w.id = m.next_webview++;
  w.window = window;
  if (options->url) {
    w.url = options->url;
    w.navigations.push_back(options->url);
  }
  w.bounds = options->bounds;
  w.auto_resize = options->auto_resize;
  if (options->data_directory) w.data_directory = options->data_directory;
  if (options->store_identifier) {
    std::array<std::uint8_t, 16> id{};
    std::memcpy(id.data(), options->store_identifier, id.size());
    w.store_identifier = id;
  }
  w.hooks = *hooks;
  m.webviews.emplace(w.id, w);
  return w.id;
}

bool qm_webview_navigate(qm_webview webview, const char* url) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr || url == nullptr || p.refuse_navigation) return false;
  w->navigations.push_back(url);
  w->url = url;
  return true;
}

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
  const qm::platform_double::WebviewRecord record = *w;
  p.impl().webviews.erase(webview);
  if (record.bridge && record.release && record.bridge_context) record.release(record.bridge_context);
  if (record.hooks.release) record.hooks.release(record.hooks.context);
}

bool qm_webview_evaluate(qm_webview webview, const char* body, qm_script_done done, void* context) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr || body == nullptr) return false;
  w->scripts.push_back(body);
  p.impl().evaluations.push_back({done, context});
  return true;
}

bool qm_install_shell(qm_webview webview, void* context, qm_shell_request request, qm_shell_release release) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr || request == nullptr || w->hooks.navigation == nullptr || w->bridge || p.refuse_bridge) return false;
  w->bridge = true;
  w->bridge_context = context;
  w->request = request;
  w->release = release;
  qm_set_shell_background(webview, 0, 0, 0);
  return true;
}

void qm_reply(qm_reply_handle* reply, const char* json, const char* error) {
  if (reply == nullptr) return;
  struct Completion {
    qm_reply_handle* handle;
    qm::page_bridge::ReplyOutcome outcome;
  };
  auto* c = new Completion{reply, qm::page_bridge::reply_outcome(json, error)};
  qm_app_post(
      [](void* raw) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(raw));
        done->handle->answer->settled = true;
        done->handle->answer->ok = done->outcome.ok;
        done->handle->answer->text = done->outcome.text;
        delete done->handle;
      },
      [](void* raw) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(raw));
        delete done->handle;
      },
      c);
}

void qm_set_shell_background(qm_webview webview, uint8_t red, uint8_t green, uint8_t blue) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr) return;
  w->background = std::array<std::uint8_t, 3>{red, green, blue};
  if (auto* window = p.window(w->window)) window->background = w->background;
}

bool qm_shell_drop_css_point(qm_window window, qm_webview webview, double* css_x, double* css_y, double x, double y) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  auto* win = p.window(window);
  if (!qm_app_on_main_thread() || w == nullptr || win == nullptr || w->window != window || css_x == nullptr ||
      css_y == nullptr || !(x >= 0 && x < w->bounds.width && y >= 0 && y < w->bounds.height)) {
    return false;
  }
  *css_x = x;
  *css_y = y;
  return true;
}

}  // extern "C"
