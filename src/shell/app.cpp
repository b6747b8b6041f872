/*
 * Binds App, Window and Webview to the platform's C interface. Each window and webview gets a heap
 * box that the platform keeps as the context of its callbacks. Each box carries the shared self_
 * pointer, which the App's destructor clears so that later callbacks do nothing. Each box is freed
 * only by its release callback. Windows and webviews sit in label maps that the destroyed and
 * release callbacks prune, and the last window's destruction while running requests exit. run
 * installs the handler, posts Ready and blocks in the platform loop; an exit raises ExitRequested,
 * which the handler may prevent, then Exit, then stops the loop.
 */
#include "shell/app.h"

#include <utility>

#include "qm/app.h"
#include "qm/links.h"
#include "qm/scheme.h"
#include "qm/webview.h"
#include "qm/window.h"
#include "support/app_url.h"
#include "support/url.h"

namespace qm::shell {

// The context the platform keeps for one window; freed by its release callback.
struct WindowBox {
  // Shared rather than an App reference, so a callback arriving after the App is gone reads null
  // instead of a dead object.
  std::shared_ptr<App*> app;
  // Keeps the Window object alive for as long as the platform may call back, even after it has
  // left windows_.
  std::shared_ptr<Window> window;

  static bool close_requested(void* raw) {
    auto* box = static_cast<WindowBox*>(raw);
    // With no App or no hook the answer is false; only a hook answering true keeps the window.
    if (*box->app == nullptr) return false;
    const auto& hook = box->window->hook_;
    return hook ? hook(WindowEvent::CloseRequested) : false;
  }
  static void destroyed(void* raw) {
    auto* box = static_cast<WindowBox*>(raw);
    if (*box->app == nullptr) return;
    // Watchers hear Destroyed while the window is still in windows_; its removal afterwards may
    // request exit.
    tell(*box, WindowEvent::Destroyed);
    (*box->app)->window_destroyed(box->window->label());
  }
  static void resized(void* raw, double, double) {
    auto* box = static_cast<WindowBox*>(raw);
    if (*box->app != nullptr) tell(*box, WindowEvent::Resized);
  }
  static void scale_changed(void* raw) {
    auto* box = static_cast<WindowBox*>(raw);
    if (*box->app != nullptr) tell(*box, WindowEvent::ScaleChanged);
  }
  static void tell(WindowBox& box, WindowEvent event) {
    // The hook's answer is ignored for these events; only CloseRequested uses it.
    if (box.window->hook_) box.window->hook_(event);
    // A copy: a watcher may add another.
    const auto watchers = box.window->watchers_;
    for (const auto& watcher : watchers) watcher(event);
  }
  // Frees only the box; the Window itself lives on while other shared pointers hold it.
  static void release(void* raw) { delete static_cast<WindowBox*>(raw); }
};

// The context the platform keeps for one webview; freed by its release callback.
struct WebviewBox {
  std::shared_ptr<App*> app;
  std::string label;
  WebviewHooks hooks;

  static bool navigation(void* raw, const qm_navigation* nav) {
    auto* box = static_cast<WebviewBox*>(raw);
    // With no App, navigation is refused; with an App but no hook, it is allowed.
    if (*box->app == nullptr) return false;
    if (!box->hooks.navigation) return true;
    Navigation n{nav->url ? nav->url : "", std::nullopt};
    // main_frame stays none unless the platform says it knows.
    if (nav->main_frame_known) n.main_frame = nav->main_frame;
    return box->hooks.navigation(n);
  }
  static void page_load(void* raw, int event, const char* url) {
    auto* box = static_cast<WebviewBox*>(raw);
    if (*box->app == nullptr || !box->hooks.page_load) return;
    // Any code other than started or finished is treated as Failed.
    const LoadEvent load = event == QM_LOAD_STARTED    ? LoadEvent::Started
                           : event == QM_LOAD_FINISHED ? LoadEvent::Finished
                                                       : LoadEvent::Failed;
    box->hooks.page_load(load, url ? url : "");
  }
  static bool new_window(void* raw, const char* url) {
    auto* box = static_cast<WebviewBox*>(raw);
    // A null URL reaches the hook as an empty string; with no hook the window is refused.
    return box->hooks.new_window ? box->hooks.new_window(url ? url : "") : false;
  }
  static bool download(void* raw, const char* url) {
    auto* box = static_cast<WebviewBox*>(raw);
    return box->hooks.download ? box->hooks.download(url ? url : "") : false;
  }
  static bool permission(void* raw, const char* kind) {
    auto* box = static_cast<WebviewBox*>(raw);
    return box->hooks.permission ? box->hooks.permission(kind ? kind : "") : false;
  }
  static void release(void* raw) {
    auto* box = static_cast<WebviewBox*>(raw);
    // The App forgets the label before the box is freed, unless the App is already gone.
    if (*box->app != nullptr) (*box->app)->webview_gone(box->label);
    delete box;
  }
};

namespace {

// Replaces the string's contents rather than adding to them, so only the last text given is kept.
void append_text(void* out, const char* text, std::size_t length) {
  static_cast<std::string*>(out)->assign(text, length);
}

void serve_trampoline(void* context, const char* url, qm_scheme_response* response) {
  // The context is the App passed at registration in the constructor.
  static_cast<const App*>(context)->serve(url ? url : "", *response);
}

constexpr std::string_view kNotFound = "Not found";

}  // namespace

void Window::show() const { qm_window_show(id_); }
bool Window::visible() const { return qm_window_is_visible(id_); }
void Window::request_close() const { qm_window_request_close(id_); }

// Copied into a std::string because the platform needs a terminated string and a view may lack
// one.
bool Webview::navigate(std::string_view url) const { return qm_webview_navigate(id_, std::string(url).c_str()); }

std::optional<std::string> Webview::url() const {
  std::string out;
  if (!qm_webview_url(id_, append_text, &out)) return std::nullopt;
  return out;
}

bool Webview::evaluate(std::string_view body,
                       std::function<void(std::optional<std::string>, std::optional<std::string>)> done) const {
  using Done = std::function<void(std::optional<std::string>, std::optional<std::string>)>;
  // Without a callback nothing is allocated and the platform gets no completion.
  if (!done) return qm_webview_evaluate(id_, std::string(body).c_str(), nullptr, nullptr);
  auto* held = new Done(std::move(done));
  const bool ok = qm_webview_evaluate(
      id_, std::string(body).c_str(),
      [](void* raw, const char* json, const char* error) {
        // Takes ownership back, so the callback is freed after its single run.
        std::unique_ptr<Done> d(static_cast<Done*>(raw));
        (*d)(json ? std::optional<std::string>(json) : std::nullopt,
             error ? std::optional<std::string>(error) : std::nullopt);
      },
      held);
  // Refused evaluations never complete, so the callback is freed here instead.
  if (!ok) delete held;
  return ok;
}

// The constructor registers the identifier and the scheme handler with this App as its context;
// self_ is the pointer every box shares.
App::App(const Context& context) : context_(context), self_(std::make_shared<App*>(this)) {
  qm_app_set_identifier(context_.bundle_identifier.c_str());
  qm_scheme_register(std::string(app_url::kScheme).c_str(), serve_trampoline, this);
}

// Boxes that outlive the App stay until their release callbacks, but from now on they skip their
// work.
App::~App() { *self_ = nullptr; }

Result<void> App::setup(const std::function<Result<void>(App&)>& step) {
  auto result = step(*this);
  // A step failing with "x" comes back as "error encountered during setup hook: x".
  if (!result) return fail(std::string(kSetupFailedPrefix) + result.error());
  return {};
}

Result<std::shared_ptr<Window>> App::create_window(const WindowSpec& wanted) {
  // Labels are unique; a duplicate is refused before anything reaches the platform.
  if (windows_.count(wanted.label) != 0) return fail("a window with label `" + wanted.label + "` already exists");
  auto window = std::make_shared<Window>(*this, wanted.label);
  auto* box = new WindowBox{self_, window};
  const qm_window_events events{box, WindowBox::close_requested, WindowBox::destroyed, WindowBox::resized,
                                WindowBox::release, WindowBox::scale_changed};
  window->id_ = qm_window_create(wanted.title.c_str(), wanted.width, wanted.height, wanted.min_width, wanted.min_height, &events);
  if (window->id_ == 0) {
    // A failed create leaves the box unused, so it is freed here and the window is never recorded.
    delete box;
    return fail(std::string("The window could not be created."));
  }
  windows_.emplace(wanted.label, window);
  return window;
}

Result<std::shared_ptr<Webview>> App::create_webview(const Window& window, const WebviewSpec& wanted,
                                                     WebviewHooks hooks) {
  if (webviews_.count(wanted.label) != 0) return fail("a webview with label `" + wanted.label + "` already exists");
  auto webview = std::make_shared<Webview>(*this, wanted.label, window.label());
  auto* box = new WebviewBox{self_, wanted.label, std::move(hooks)};
  const qm_webview_hooks native_hooks{box,
                                      WebviewBox::navigation,
                                      WebviewBox::page_load,
                                      WebviewBox::new_window,
                                      WebviewBox::download,
                                      WebviewBox::permission,
                                      WebviewBox::release};
  // Zeroed first so fields set nowhere below read as null or zero.
  qm_webview_options options{};
  options.url = wanted.url.c_str();
  options.bounds = wanted.bounds;
  options.auto_resize = wanted.auto_resize;
  // Absent optionals pass null; these pointers refer into `wanted`, which outlives the call.
  options.data_directory = wanted.data_directory ? wanted.data_directory->c_str() : nullptr;
  options.store_identifier = wanted.store_identifier ? wanted.store_identifier->data() : nullptr;
  options.configuration = wanted.configuration;
  std::string error;
  // Registered before creation: the platform may report the first load while creating.
  webviews_.emplace(wanted.label, webview);
  webview->id_ = qm_webview_create(window.id(), &options, &native_hooks, append_text, &error);
  if (webview->id_ == 0) {
    // Removed again on failure, so a failed label can be used for a later attempt.
    webviews_.erase(wanted.label);
    delete box;
    // The platform's own error text when it gave one, else QM_WEBVIEW_NOT_CREATED.
    return fail(error.empty() ? std::string(QM_WEBVIEW_NOT_CREATED) : error);
  }
  return webview;
}

// Null for an unknown label; the std::less<> comparator allows lookup by view without building a
// string.
std::shared_ptr<Window> App::window(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Webview> App::webview(std::string_view label) const {
  const auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

bool App::post(std::function<void()> task) {
  // The task moves to the heap; qm_app_post gets two callbacks, one that runs and frees it, one
  // that only frees it.
  auto* held = new std::function<void()>(std::move(task));
  return qm_app_post(
      [](void* raw) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(raw));
        (*fn)();
      },
      [](void* raw) { delete static_cast<std::function<void()>*>(raw); }, held);
}

int App::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  running_ = true;
  // Termination from the platform becomes exit(0), with the usual ExitRequested and Exit.
  qm_app_on_terminate([](void* raw) { static_cast<App*>(raw)->exit(0); }, this);
  // Without a session bus, or while another instance holds the name, no link reaches this one.
  (void)qm_app_receive_links(context_.bundle_identifier.c_str(), links_opened, this);
  // Posted rather than raised, so Ready arrives from inside the loop once qm_app_run is running.
  post([this] {
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    raise(ready);
  });
  qm_app_run();
  (void)qm_app_receive_links(context_.bundle_identifier.c_str(), nullptr, nullptr);
  running_ = false;
  // Set by the exit that stopped the loop; 0 if the loop ended without one.
  return status_;
}

// Always carries a status, so ExitRequested gets an exit_code; only the last window's destruction
// asks without one.
void App::exit(int status) { request_exit(status); }

void App::links_opened(void* context, const char* const* urls, std::size_t count) {
  RunEvent opened;
  opened.kind = RunEvent::Kind::Opened;
  for (std::size_t i = 0; i < count; ++i) {
    // Null entries are skipped; an Opened event with no URLs is still raised.
    if (urls[i] != nullptr) opened.urls.emplace_back(urls[i]);
  }
  static_cast<App*>(context)->raise(opened);
}

void App::raise(RunEvent& event) {
  // With no handler, events are dropped.
  if (handler_) handler_(*this, event);
}

void App::request_exit(std::optional<int> status) {
  // After one exit has gone through, later requests are ignored.
  if (exited_) return;
  RunEvent requested;
  requested.kind = RunEvent::Kind::ExitRequested;
  requested.exit_code = status;
  raise(requested);
  // A prevented request leaves exited_ false, so a later request raises ExitRequested again.
  if (requested.prevented) return;
  exited_ = true;
  // With no status, as when the last window closes, the exit status is 0.
  status_ = status.value_or(0);
  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  raise(exit_event);
  qm_app_stop();
}

void App::window_destroyed(const std::string& label) {
  windows_.erase(label);
  // Windows destroyed before run starts or after it ends request no exit.
  if (windows_.empty() && running_) request_exit(std::nullopt);
}

void App::webview_gone(const std::string& label) { webviews_.erase(label); }

void App::serve(std::string_view url, qm_scheme_response& response) const {
  // The response starts as a 404 "Not found" from static text, so its body pointer stays valid; it
  // changes only for an app-host URL whose path finds an asset.
  response.status = 404;
  response.content_type = "text/plain; charset=utf-8";
  response.body = reinterpret_cast<const std::uint8_t*>(kNotFound.data());
  response.length = kNotFound.size();
  response.content_security_policy = nullptr;
  const auto parsed = url::parse(url);
  if (!parsed || !app_url::is_app_host(*parsed)) return;
  const Asset* asset = context_.find_asset(parsed->path);
  if (!asset) return;
  response.status = 200;
  response.content_type = asset->content_type;
  response.body = asset->bytes.data();
  response.length = asset->bytes.size();
  // Only HTML responses carry the context's page policy.
  if (std::string_view(asset->content_type).starts_with("text/html")) response.content_security_policy = context_.page_policy().c_str();
}

}  // namespace qm::shell
