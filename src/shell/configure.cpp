#include "shell/configure.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

#include "broker/emit.h"
#include "broker/receive.h"
#include "files/board_backup_output.h"
#include "frame/planning/reveal_script.h"
#include "files/raster_preview.h"
#include "frame/surface.h"
#include "qm/app.h"
#include "qm/paths.h"
#include "qm/shell.h"
#include "shell/credentials.h"
#include "files/image_drop.h"
#include "shell/main_window.h"
#include "shell/menu.h"
#include "shell/profile.h"
#include "files/project_drop.h"
#include "shell/quit_gate.h"
#include "shell/startup.h"
#include "shell/subscriptions.h"
#include "stage/stage.h"
#include "support/app_url.h"

namespace qm::shell {
namespace {

// Where the front end's build puts the raster preview script among the embedded assets.
constexpr std::string_view kRasterPreviewScript = "/page-scripts/raster-preview.js";

void take_text(void* out, const char* text, std::size_t length) {
  static_cast<std::string*>(out)->assign(text, length);
}

std::optional<std::string> user_data_directory() {
  std::string out;
  if (!qm_paths_user_data_directory(take_text, &out) || out.empty()) return std::nullopt;
  return out;
}

Result<std::string> resource_directory() {
  std::string out;
  if (!qm_paths_resource_directory(take_text, &out) || out.empty()) return fail(std::string(kResourcesUnavailable));
  char resolved[PATH_MAX];
  if (::realpath(out.c_str(), resolved) == nullptr) return fail(std::string(std::strerror(errno)));
  return std::string(resolved);
}

// Whether the shell webview has shown its placeholder page yet (main thread only). WebKit starts
// the shell's web process for the webview's first page, and starting it (the sandbox, its bus
// proxies, the process's own set-up) costs a second or more of processor time, on a busy machine
// ten times that. The bridge installation, and with it the start-up watch and its 20 seconds,
// waits until the placeholder is shown, so that the watch times the app page and not the start of
// the web process.
class ShellView : public std::enable_shared_from_this<ShellView> {
 public:
  // A load event of the shell webview. The first one that is not the start of a page (the
  // placeholder's end, or the start of no page when its web process has gone) lets the
  // installation go ahead.
  void loaded(LoadEvent event, std::string_view url) {
    if (event != LoadEvent::Started || url.empty()) shown();
  }
  // The wait is over: what waits runs on the main thread, outside the platform's load event.
  void shown() {
    if (shown_) return;
    shown_ = true;
    if (waiting_) (void)App::post(std::exchange(waiting_, nullptr));
  }
  // Runs `then` once the placeholder is shown; at once when it already is. When the platform
  // reports nothing within the limit, it runs anyway, and the start-up watch judges the page.
  void when_shown(std::function<void()> then) {
    if (shown_) return then();
    waiting_ = std::move(then);
    using Held = std::shared_ptr<ShellView>;
    qm_app_post_after(
        static_cast<std::uint32_t>(std::chrono::milliseconds(kShellViewLimit).count()),
        [](void* raw) {
          const std::unique_ptr<Held> held(static_cast<Held*>(raw));
          (*held)->shown();
        },
        [](void* raw) { delete static_cast<Held*>(raw); }, new Held(shared_from_this()));
  }

 private:
  bool shown_ = false;
  std::function<void()> waiting_;
};

// The objects the set-up step shares between the shell webview's hooks, the window's hooks, the
// service and the page bridge.
struct Shared {
  std::shared_ptr<ApplicationMenu> menu;
  std::shared_ptr<ProjectDrops> project_drops;
  std::shared_ptr<ImageDrops> image_drops;
  std::shared_ptr<board_backup::output::Outputs> outputs;
  std::shared_ptr<QuitGate> quit_gate;
  std::shared_ptr<Startup> startup;
  std::shared_ptr<frame::Surface> surface;
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<ShellView> shell_view;
};

// Where the application keeps its state and finds its resources.
struct Locations {
  std::string profile;
  std::string resources;
};

// What belonged to the page: a page-load start and the window's end both drop it.
void reset_page_state(const Shared& s) {
  (void)s.menu->apply(menu::State{});
  s.project_drops->clear();
  (void)s.image_drops->clear();
  s.outputs->clear();
}

// Every page-load start, and every failed load, resets what belonged to the page before. The first
// load events also tell the bridge installation that the shell webview is up.
void on_page_load(App& app, const Shared& s, const std::weak_ptr<frame::Surface>& weak_surface, LoadEvent event,
                  std::string_view url) {
  s.shell_view->loaded(event, url);
  if (event == LoadEvent::Finished) return;
  if (auto service = app.state<DesktopService>()) service->reset_review_document();
  // A failed load (or the error page shown for it) is no app page, whatever its URL.
  s.startup->navigation_started(event == LoadEvent::Started && app_url::is_app_page(url));
  reset_page_state(s);
  s.quit_gate->reset();
  if (auto surface = weak_surface.lock()) {
    surface->retire_fullscreen();
    surface->end_stage_lease();
  }
}

// The profile (by default in the user's data directory, named by the bundle identifier) and the
// resource directory. The default profile lies in the user's data directory, so the one lookup that
// can fail here is that of the user's data directory.
Result<Locations> locate(const Context& context, const Launch& options) {
  const std::optional<std::string> data = user_data_directory();
  if (!data) return fail(std::string(kProfilesDirectoryUnavailable));
  const std::string default_profile = *data + "/" + context.bundle_identifier;
  auto profile = profile::launch_profile(options, default_profile, *data);
  if (!profile) return fail(profile.error());
  auto resources = resource_directory();
  if (!resources) return fail(resources.error());
  // A GTK window is listed and activated like any other; there is no activation policy to set.
  return Locations{std::move(*profile), std::move(*resources)};
}

// The hidden main window "desktop".
Result<std::shared_ptr<Window>> create_main_window(App& app, const Context& context) {
  WindowSpec window_spec;
  window_spec.label = std::string(kMainWindowLabel);
  window_spec.title = context.product_name.empty() ? std::string(kFallbackTitle) : context.product_name;
  window_spec.width = kWindowWidth;
  window_spec.height = kWindowHeight;
  window_spec.min_width = kWindowMinWidth;
  window_spec.min_height = kWindowMinHeight;
  return app.create_window(window_spec);
}

// The application menu, then the per-page state, the quit gate, the start-up watch and the surface.
Result<Shared> make_shared_state(App& app, const Window& window, const Wiring& wiring) {
  auto installed_menu = ApplicationMenu::install(app);
  if (!installed_menu) return fail(installed_menu.error());
  Shared s;
  s.menu = std::move(*installed_menu);
  const PlaceholderHooks& hooks = wiring.placeholder_hooks;
  s.project_drops = std::make_shared<ProjectDrops>(hooks.project_drops_cleared);
  s.image_drops = std::make_shared<ImageDrops>(hooks.image_drops_cleared, hooks.project_observed);
  s.outputs = std::make_shared<board_backup::output::Outputs>(board_backup::output::Timing{}, hooks.backup_ended);
  s.quit_gate = std::make_shared<QuitGate>();
  s.startup = std::make_shared<Startup>(s.quit_gate, wiring.startup_environment ? wiring.startup_environment
                                                                                 : startup::system_environment());
  s.surface = std::make_shared<frame::Surface>(window, hooks.fullscreen_retiring, hooks.state_observed);
  // Board Play reveals and marks elements through the frame script runner.
  s.surface->planning().set_frame_dom(frame::planning::reveal_runner(app.context().assets));
  s.subscriptions = std::make_shared<Subscriptions>();
  s.shell_view = std::make_shared<ShellView>();
  return s;
}

// The shell webview "shell" on the placeholder page, allowed to go to the app pages only.
Result<std::shared_ptr<Webview>> create_shell_webview(App& app, const Window& window, const Locations& where,
                                                      const Shared& s) {
  const Context& context = app.context();
  WebviewSpec wanted;
  wanted.label = std::string(kShellWebviewLabel);
  wanted.url = std::string(app_url::kPlaceholder);
  wanted.bounds = qm_rect{0, 0, kWindowWidth, kWindowHeight};
  wanted.auto_resize = true;
  wanted.data_directory = where.profile + "/" + std::string(profile::kWebviewFolder);
  wanted.store_identifier = profile::webview_store_identifier(where.profile, context.bundle_identifier);
  WebviewHooks hooks;
  hooks.navigation = [](const Navigation& n) { return app_url::shell_navigation_allowed(n.url); };
  // The hook holds no surface and no subscriptions: the webview must not keep them alive.
  Shared held = s;
  held.surface.reset();
  held.subscriptions.reset();
  hooks.page_load = [&app, held, weak_surface = std::weak_ptr<frame::Surface>(s.surface)](LoadEvent e,
                                                                                         std::string_view url) {
    on_page_load(app, held, weak_surface, e, url);
  };
  hooks.new_window = [](std::string_view) { return false; };
  hooks.download = [](std::string_view) { return false; };
  return app.create_webview(window, wanted, std::move(hooks));
}

// The quit hook, the fullscreen binding, drops, menu commands and the window's own events.
Result<void> connect_shell(const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                           const Shared& s) {
  if (auto installed = s.quit_gate->install_app_quit(*shell); !installed) return fail(installed.error());
  s.surface->bind_fullscreen(shell, s.subscriptions);
  // Drop events go to the page through the one event emitter; the handler holds the webview weakly.
  (void)ProjectDrops::observe(s.project_drops, shell, s.subscriptions, s.image_drops,
                              [weak = std::weak_ptr<Webview>(shell)](std::string_view channel, json::Array args) {
                                return broker::emit_shell(weak.lock(), channel, std::move(args));
                              });
  on_menu_event([app_menu = s.menu, shell_view = shell, main_window = window,
                 subscriptions = s.subscriptions](std::string_view id) {
    app_menu->dispatch(id, shell_view, *main_window, *subscriptions);
  });
  // Nor does the window's hook.
  Shared held = s;
  held.surface.reset();
  held.subscriptions.reset();
  // The window's size changes feed the preview's recent layout sizes (a second reference to them).
  window->on_event([held, weak_shell = std::weak_ptr<Webview>(shell), bounds = s.surface->resize_bounds(),
                    probe = s.surface->layout_probe()](WindowEvent event) {
    switch (event) {
      case WindowEvent::CloseRequested:
        if (const auto view = weak_shell.lock(); view && held.quit_gate->request(*view)) return true;
        held.startup->closed();
        return false;
      case WindowEvent::Destroyed:
        held.startup->closed();
        reset_page_state(held);
        return false;
      case WindowEvent::Resized:
        frame::ResizeBounds::record_layout(*bounds, probe, frame::Clock::now());
        return false;
      case WindowEvent::ScaleChanged:
        return false;
    }
    return false;
  });
  return {};
}

// Starts the local Desktop service with the handles its events and host-calls need.
Result<std::shared_ptr<DesktopService>> start_service(App& app, const Wiring& wiring, const Locations& where,
                                                      const std::shared_ptr<Window>& window,
                                                      const std::shared_ptr<Webview>& shell, const Shared& s) {
  const auto raster_preview =
      std::make_shared<media::RasterPreview>(std::string(asset_text(app.context().assets, kRasterPreviewScript)));
  const auto credentials = std::make_shared<Credentials>(where.profile, app.context().bundle_identifier);
  ServiceLaunch launch;
  launch.resource_directory = where.resources;
  launch.profile = where.profile;
  launch.fixture_arguments = {};
  launch.dispatch = DispatchContext{shell,           window,        credentials,    s.subscriptions, s.surface,
                                    s.project_drops, s.image_drops, raster_preview, s.outputs,       where.profile};
  launch.disconnect = DisconnectHook{window, s.surface, s.subscriptions, shell};
  return wiring.start_service(std::move(launch));
}

// The page bridge's context: everything a page request may reach.
std::shared_ptr<Bridge> make_bridge(const std::shared_ptr<Webview>& shell, const std::shared_ptr<DesktopService>& service,
                                    const std::shared_ptr<stage::Stage>& stage, const Shared& s, const Wiring& wiring) {
  auto bridge = std::make_shared<Bridge>();
  bridge->shell = shell;
  bridge->service = service;
  bridge->subscriptions = s.subscriptions;
  bridge->stage = stage;
  bridge->surface = s.surface;
  bridge->menu = s.menu;
  bridge->image_drops = s.image_drops;
  bridge->quit_gate = s.quit_gate;
  bridge->wait_answer = wiring.wait_answer;
  return bridge;
}

// Runs on the main thread once the loop runs: attaches the page bridge, then sends the shell to
// the app page under the start-up watch.
void install_bridge(App& app, std::shared_ptr<Bridge> bridge, std::shared_ptr<Window> window,
                    std::shared_ptr<Startup> startup, qm_shell_request page_request) {
  const std::shared_ptr<Webview> shell = bridge->shell;
  // Built by the front end into the embedded assets; copied so that the platform gets
  // NUL-terminated texts.
  const auto text_of = [&app](std::string_view path) {
    const Asset* asset = app.context().find_asset(path);
    return asset == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
  };
  const std::string carrier = text_of(kBridgeCarrierScript);
  const std::string page = text_of(kBridgePageScript);
  auto* context = new std::shared_ptr<Bridge>(std::move(bridge));
  if (!qm_install_shell(shell->id(), context, page_request, broker::release, carrier.c_str(), page.c_str())) {
    delete context;
    std::fwrite(kBridgeFailedLine.data(), 1, kBridgeFailedLine.size(), stderr);
    std::fflush(stderr);
    app.exit(1);
    return;
  }
  if (shell->navigate(app_url::kPage)) {
    startup->wait(app, window, shell);
  } else {
    startup->show_recovery(app, window, shell, startup::RecoveryMode::Any, 0, kRendererNavigationFailed);
  }
}

}  // namespace

qm_shell_request broker_receive() { return broker::receive; }


Result<void> configure(App& app, const Launch& options, const Wiring& wiring) {
  auto where = locate(app.context(), options);
  if (!where) return fail(where.error());
  auto window = create_main_window(app, app.context());
  if (!window) return fail(window.error());
  auto shared = make_shared_state(app, **window, wiring);
  if (!shared) return fail(shared.error());
  auto shell = create_shell_webview(app, **window, *where, *shared);
  if (!shell) return fail(shell.error());
  if (auto connected = connect_shell(*window, *shell, *shared); !connected) return fail(connected.error());
  auto service = start_service(app, wiring, *where, *window, *shell, *shared);
  if (!service) return fail(service.error());
  app.manage<DesktopService>(*service);
  app.manage<QuitGate>(shared->quit_gate);
  // The application's exit ends the start-up watch, so that it never reports a failure while the
  // application is leaving normally.
  app.manage<Startup>(shared->startup);
  const auto stage = std::make_shared<stage::Stage>(**window, *shell);
  app.manage<stage::Stage>(stage);
  app.manage<frame::Surface>(shared->surface);
  auto bridge = make_bridge(*shell, *service, stage, *shared, wiring);
  // What waits for the placeholder holds the window weakly: the window's hooks hold the shared
  // state, which holds the wait, and a window closed before its placeholder showed must still go.
  if (!App::post([&app, bridge, window = std::weak_ptr<Window>(*window), startup = shared->startup,
                  request = wiring.page_request, view = shared->shell_view]() mutable {
        view->when_shown([&app, bridge = std::move(bridge), window = std::move(window), startup = std::move(startup),
                          request]() mutable {
          if (auto open = window.lock()) install_bridge(app, std::move(bridge), std::move(open), std::move(startup), request);
        });
      })) {
    return fail(std::string(kLoopEnded));
  }
  return {};
}

}  // namespace qm::shell
