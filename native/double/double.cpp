// The in-memory platform's control API: the records a test reads and drives. The functions of
// native/qm that keep them live in the files named after their seam headers.
#include "double/double.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/page_bridge.h"
#include "double/impl.h"
#include "qm/app.h"

namespace qm::platform_double {

Platform::Platform() : impl_(std::make_unique<Impl>()) {}

Platform& Platform::get() {
  static Platform platform;
  return platform;
}

Platform::Impl& Platform::impl() { return *impl_; }

// The other doubles forget first, while the windows and webviews they may look up still exist.
void Platform::reset() {
  for (const auto& forget : also_reset_) forget();
  Impl& m = *impl_;
  // Contexts are given back without events: the application that would hear them may be gone.
  for (auto& [id, w] : m.webviews) {
    // A bridge context is given back only when a bridge was installed with both a release function
    // and a context.
    if (w.bridge && w.release && w.bridge_context) w.release(w.bridge_context);
    if (w.hooks.release) w.hooks.release(w.hooks.context);
  }
  m.webviews.clear();
  for (auto& [id, w] : m.windows) {
    if (w.events.release) w.events.release(w.events.context);
  }
  m.windows.clear();
  // The queue is swapped out under the lock and the drop callbacks run outside it. Queued work is
  // discarded, never run.
  std::deque<Posted> left;
  {
    std::lock_guard lock(m.posts_mutex);
    left.swap(m.posts);
  }
  for (Posted& p : left) {
    if (p.drop) p.drop(p.data);
  }
  for (Evaluation& e : m.evaluations) {
    // Waiting evaluations end with no JSON and the QM_WEBVIEW_GONE error, so their callers are not
    // left waiting.
    if (e.done) e.done(e.context, nullptr, QM_WEBVIEW_GONE);
  }
  // Replacing Impl wholesale drops everything else it holds, such as schemes and the terminate
  // handler.
  impl_ = std::make_unique<Impl>();
  display = true;
  user_data_directory.reset();
  resource_directory.reset();
  refuse_posts = refuse_navigation = refuse_webviews = refuse_bridge = false;
  stopped_ = false;
  stops_ = 0;
}

// Each item is popped under the lock and run outside it, so work that a running item posts (or
// that another thread posts) is picked up in the same call. Example: A posts B; run_posted runs A,
// then B, and returns 2.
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

// A close_requested hook answering true vetoes the close and the window stays; without a hook the
// window always closes.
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
  // The events are copied because erasing the record invalidates w. destroyed fires after the
  // erase, so window(id) is already null inside it.
  const qm_window_events events = w->events;
  impl_->windows.erase(id);
  if (events.destroyed) events.destroyed(events.context);
  // Children go after their window, as GTK destroys them.
  for (auto it = impl_->webviews.begin(); it != impl_->webviews.end();) {
    if (it->second.window != id) {
      ++it;
      continue;
    }
    // Copied before the erase, which returns the next iterator, so the loop can go on while the
    // release callbacks run.
    const WebviewRecord record = it->second;
    it = impl_->webviews.erase(it);
    if (record.bridge && record.release && record.bridge_context) record.release(record.bridge_context);
    if (record.hooks.release) record.hooks.release(record.hooks.context);
  }
  // The window's own context is given back last, after every child webview's.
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
  // An unknown webview answers false; a webview without a navigation hook allows everything.
  if (w->hooks.navigation == nullptr) return true;
  const std::string text(url);
  // Example: main_frame nullopt gives {url, false, false}: the hook hears that the frame is
  // unknown, not that it is a subframe.
  const qm_navigation nav{text.c_str(), main_frame.has_value(), main_frame.value_or(false)};
  return w->hooks.navigation(w->hooks.context, &nav);
}

void Platform::load(qm_webview id, int event, std::string_view url) {
  WebviewRecord* w = webview(id);
  if (w == nullptr || w->hooks.page_load == nullptr) return;
  // Only QM_LOAD_STARTED moves the recorded URL, and only when a page_load hook exists.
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

bool Platform::ask_permission(qm_webview id, std::string_view kind) {
  WebviewRecord* w = webview(id);
  return w != nullptr && w->hooks.permission != nullptr &&
         w->hooks.permission(w->hooks.context, std::string(kind).c_str());
}

std::size_t Platform::pending_evaluations() const { return impl_->evaluations.size(); }

void Platform::complete_evaluation(std::size_t index, const char* json, const char* error) {
  if (index >= impl_->evaluations.size()) return;
  // Copied and erased before done runs, so done may start or complete other evaluations without
  // the index moving under it. Later indexes shift down by one: after completing 0, the former 1
  // is 0.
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
    // The response is zeroed first, so fields the handler leaves unset read as status 0, no type
    // and an empty body.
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
  // A message that is admitted reaches the core's request callback with a new reply handle that
  // shares `answer`, which is filled when the core replies.
  if (w == nullptr || !w->bridge) return answer;  // nothing listens: the page never hears back
  namespace pb = qm::page_bridge;
  auto admitted = pb::admit(pb::Sender{true, main_frame, frame_url}, body);
  if (!admitted) {
    // A refusal by the page bridge settles at once with ok false and the refusal's text.
    answer->settled = true;
    answer->text = admitted.error();
    return answer;
  }
  w->request(w->bridge_context, std::string(frame_url).c_str(), admitted->c_str(), new qm_reply_handle{answer});
  return answer;
}

}  // namespace qm::platform_double
