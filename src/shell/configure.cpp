#include "shell/configure.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "broker/receive.h"
#include "qm/paths.h"
#include "qm/shell.h"
#include "shell/credentials.h"
#include "shell/menu.h"
#include "shell/page_state.h"
#include "shell/profile.h"
#include "shell/quit_gate.h"
#include "shell/startup.h"
#include "shell/subscriptions.h"
#include "shell/surface.h"

namespace qm::shell {
namespace {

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

struct Shared {
  std::shared_ptr<ApplicationMenu> menu;
  std::shared_ptr<ProjectDrops> project_drops;
  std::shared_ptr<ImageDrops> image_drops;
  std::shared_ptr<Outputs> outputs;
  std::shared_ptr<QuitGate> quit_gate;
  std::shared_ptr<Startup> startup;
  std::shared_ptr<Surface> surface;
};

// Every page-load start resets what belonged to the page before.
void on_page_load(App& app, const Shared& s, const std::weak_ptr<Surface>& weak_surface, LoadEvent event,
                  std::string_view url) {
  if (event == LoadEvent::Finished) return;
  if (auto service = app.state<DesktopService>()) service->reset_review_document();
  s.startup->navigation_started(is_app_page(url));
  (void)s.menu->apply(menu::State{});
  s.project_drops->clear();
  (void)s.image_drops->clear();
  s.outputs->clear();
  s.quit_gate->reset();
  if (auto surface = weak_surface.lock()) {
    if (const auto lease = surface->begin_fullscreen_retirement()) {
      (void)App::post([surface, lease = *lease] { Surface::retire_fullscreen(surface, lease); });
    }
  }
}

// Runs on the main thread once the loop runs: attaches the page bridge, then sends the shell to
// the app page under the start-up watch.
void install_bridge(App& app, std::shared_ptr<Bridge> bridge, std::shared_ptr<Window> window,
                    std::shared_ptr<Startup> startup) {
  const std::shared_ptr<Webview> shell = bridge->shell;
  auto* context = new std::shared_ptr<Bridge>(std::move(bridge));
  if (!qm_install_shell(shell->id(), context, receive, release_bridge)) {
    delete context;
    std::fwrite(kBridgeFailedLine.data(), 1, kBridgeFailedLine.size(), stderr);
    std::fflush(stderr);
    app.exit(1);
    return;
  }
  if (shell->navigate(kAppPageUrl)) {
    startup->wait(app, window, shell);
  } else {
    startup->show_recovery(app, window, shell, startup::RecoveryMode::Any, 0, kRendererNavigationFailed);
  }
}

}  // namespace

PageRouter broker_receive() { return broker::receive; }

bool is_app_url(const url::Url& u) {
  return u.scheme == "vremo" && u.host == std::optional<std::string>("localhost") && !u.port && !u.query &&
         u.username.empty() && u.password.empty();
}

bool is_app_url(std::string_view text) {
  const auto u = url::parse(text);
  return u && is_app_url(*u);
}

bool is_app_page(std::string_view text) {
  const auto u = url::parse(text);
  return u && u->path == "/vremo.html" && is_app_url(*u);
}

bool shell_navigation_allowed(std::string_view text) {
  const auto u = url::parse(text);
  return u && is_app_url(*u) && (u->path == "/vremo.html" || u->path == "/bridge-wait.html");
}

void finish_boot(App&, std::shared_ptr<Window>, std::shared_ptr<Webview>) {}

Result<void> configure(App& app, const Launch& options, const Wiring& wiring) {
  const Context& context = app.context();
  // 1-2: the default profile lies in the user's data directory, named by the bundle identifier, so
  // the one lookup that can fail here is that of the user's data directory.
  const std::optional<std::string> data = user_data_directory();
  if (!data) return fail(std::string(kProfilesDirectoryUnavailable));
  const std::string default_profile = *data + "/" + context.bundle_identifier;
  // 3-4
  auto profile = profile::launch_profile(options, default_profile, *data);
  if (!profile) return fail(profile.error());
  const std::vector<std::string> fixture_arguments;
  // 5
  auto resources = resource_directory();
  if (!resources) return fail(resources.error());
  // 6: a GTK window is listed and activated like any other; there is no activation policy to set.
  // 7
  WindowSpec window_spec;
  window_spec.label = std::string(kMainWindowLabel);
  window_spec.title = context.product_name.empty() ? std::string(kFallbackTitle) : context.product_name;
  window_spec.width = kWindowWidth;
  window_spec.height = kWindowHeight;
  window_spec.min_width = kWindowMinWidth;
  window_spec.min_height = kWindowMinHeight;
  auto window = app.create_window(window_spec);
  if (!window) return fail(window.error());
  // 8
  auto installed_menu = ApplicationMenu::install(app);
  if (!installed_menu) return fail(installed_menu.error());
  // 9
  Shared s;
  s.menu = std::move(*installed_menu);
  s.project_drops = std::make_shared<ProjectDrops>();
  s.image_drops = std::make_shared<ImageDrops>();
  s.outputs = std::make_shared<Outputs>();
  s.quit_gate = std::make_shared<QuitGate>();
  s.startup = std::make_shared<Startup>(s.quit_gate, wiring.startup_environment ? wiring.startup_environment
                                                                                 : startup::system_environment());
  const auto surface = std::make_shared<Surface>(**window);
  const std::weak_ptr<Surface> weak_surface = surface;
  // 10
  WebviewSpec wanted;
  wanted.label = std::string(kShellWebviewLabel);
  wanted.url = std::string(kPlaceholderUrl);
  wanted.bounds = qm_rect{0, 0, kWindowWidth, kWindowHeight};
  wanted.auto_resize = true;
  wanted.data_directory = *profile + "/" + std::string(profile::kWebviewFolder);
  wanted.store_identifier = profile::webview_store_identifier(*profile, context.bundle_identifier);
  WebviewHooks hooks;
  hooks.navigation = [](const Navigation& n) { return shell_navigation_allowed(n.url); };
  hooks.page_load = [&app, s, weak_surface](LoadEvent e, std::string_view url) {
    on_page_load(app, s, weak_surface, e, url);
  };
  hooks.new_window = [](std::string_view) { return false; };
  hooks.download = [](std::string_view) { return false; };
  auto shell = app.create_webview(**window, wanted, std::move(hooks));
  if (!shell) return fail(shell.error());
  // 11
  if (auto installed = s.quit_gate->install_app_quit(**shell); !installed) return fail(installed.error());
  // 12-14
  const auto subscriptions = std::make_shared<Subscriptions>();
  surface->bind_fullscreen(*shell, subscriptions);
  s.project_drops->observe(**shell, subscriptions, s.image_drops);
  // 15
  on_menu_event([app_menu = s.menu, shell_view = *shell, main_window = *window, subscriptions](std::string_view id) {
    app_menu->dispatch(id, shell_view, *main_window, *subscriptions);
  });
  // 16
  (*window)->on_event([s, weak_shell = std::weak_ptr<Webview>(*shell)](WindowEvent event) {
    switch (event) {
      case WindowEvent::CloseRequested:
        if (const auto held = weak_shell.lock(); held && s.quit_gate->request(*held)) return true;
        s.startup->closed();
        return false;
      case WindowEvent::Destroyed:
        s.startup->closed();
        (void)s.menu->apply(menu::State{});
        s.project_drops->clear();
        (void)s.image_drops->clear();
        s.outputs->clear();
        return false;
      case WindowEvent::Resized:
        return false;
    }
    return false;
  });
  // 17
  const auto raster_preview = std::make_shared<RasterPreview>();
  const auto credentials = std::make_shared<Credentials>(*profile, context.bundle_identifier);
  // 18
  ServiceLaunch launch;
  launch.resource_directory = *resources;
  launch.profile = *profile;
  launch.fixture_arguments = fixture_arguments;
  launch.dispatch = DispatchContext{*shell,         *window,       credentials,    subscriptions, surface,
                                    s.project_drops, s.image_drops, raster_preview, s.outputs, *profile};
  launch.disconnect = DisconnectHook{*window, surface, subscriptions, *shell};
  auto service = wiring.start_service(std::move(launch));
  if (!service) return fail(service.error());
  // 19
  app.manage<DesktopService>(*service);
  app.manage<QuitGate>(s.quit_gate);
  // The application's exit ends the start-up watch, so that it never reports a failure while the
  // application is leaving normally.
  app.manage<Startup>(s.startup);
  // 20
  const auto stage = std::make_shared<Stage>(**window, *shell);
  app.manage<Stage>(stage);
  // 21
  auto bridge = std::make_shared<Bridge>();
  bridge->shell = *shell;
  bridge->service = *service;
  bridge->subscriptions = subscriptions;
  bridge->stage = stage;
  bridge->surface = surface;
  bridge->menu = s.menu;
  bridge->image_drops = s.image_drops;
  bridge->quit_gate = s.quit_gate;
  bridge->router = wiring.router;
  bridge->wait_answer = wiring.wait_answer;
  // 22
  if (!App::post([&app, bridge, window = *window, startup = s.startup]() mutable {
        install_bridge(app, std::move(bridge), std::move(window), std::move(startup));
      })) {
    return fail(std::string(kLoopEnded));
  }
  return {};
}

}  // namespace qm::shell
