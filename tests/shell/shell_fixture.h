#pragma once
// An application set up against the platform double, with a profile under a temporary data
// directory and a service that records what it is told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "double/double.h"
#include "double/quit.h"
#include "double/recovery.h"
#include "shell/app.h"
#include "shell/configure.h"
#include "shell/main_window.h"
#include "support/app_url.h"
#include "shell/context.h"
#include "shell/service.h"
#include "startup_environment.h"

namespace qm::shell::testing_support {

class RecordingService final : public DesktopService {
 public:
  void stop() override { ++stops; }
  void reset_review_document() override { ++resets; }
  int stops = 0;
  int resets = 0;
};

inline const std::uint8_t kPage[] = {'<', 'p', '>'};
inline const std::uint8_t kScript[] = {'0', ';'};
inline const std::array<Asset, 4> kTestAssets = {{
    {"/vremo.html", "text/html; charset=utf-8", kPage},
    {"/assets/a.js", "text/javascript; charset=utf-8", kPage},
    {kBridgeCarrierScript, "text/javascript; charset=utf-8", kScript},
    {kBridgePageScript, "text/javascript; charset=utf-8", kScript},
}};

class ShellTest : public ::testing::Test {
 public:
  void SetUp() override {
    platform().reset();
    platform_double::Recovery::get().reset();
    char pattern[] = "/tmp/qm-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pattern, resolved), nullptr);
    root_ = resolved;
    std::filesystem::create_directories(root_ + "/app/resources");
    platform().user_data_directory = root_ + "/share";
    platform().resource_directory = root_ + "/app/resources";
    context_ = std::make_unique<Context>(generated_context(kTestAssets, "app.example.vremo"));
    app_ = std::make_unique<App>(*context_);
    service_ = std::make_shared<RecordingService>();
    wiring_.start_service = [this](ServiceLaunch launch) -> Result<std::shared_ptr<DesktopService>> {
      launch_ = std::make_unique<ServiceLaunch>(std::move(launch));
      return std::shared_ptr<DesktopService>(service_);
    };
    wiring_.startup_environment = startup_;
    const auto count = [counts = counts_](std::atomic<unsigned> PlaceholderCounts::*field) {
      return [counts, field] { ((*counts).*field).fetch_add(1); };
    };
    wiring_.placeholder_hooks = PlaceholderHooks{count(&PlaceholderCounts::project_drops_cleared),
                                                 count(&PlaceholderCounts::image_drops_cleared),
                                                 count(&PlaceholderCounts::backup_ended),
                                                 count(&PlaceholderCounts::fullscreen_retiring),
                                                 count(&PlaceholderCounts::state_observed),
                                                 count(&PlaceholderCounts::project_observed)};
  }
  void TearDown() override {
    startup_->watches.clear();  // a watch never run holds its Startup, which holds this environment
    platform_double::QuitGuard::get().reset();
    launch_.reset();
    app_.reset();
    platform().reset();
    std::filesystem::remove_all(root_);
  }

  static platform_double::Platform& platform() { return platform_double::Platform::get(); }
  std::string profile() const { return root_ + "/share/app.example.vremo"; }

  // Sets the application up; the bridge is installed once the posted work has run and the shell
  // webview has shown its placeholder.
  void configure_app() {
    auto r = configure(*app_, Launch{}, wiring_);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // The shell webview shows its placeholder page, as it does once its web process has started.
  void show_placeholder() {
    platform().load(shell_id(), QM_LOAD_STARTED, app_url::kPlaceholder);
    platform().load(shell_id(), QM_LOAD_FINISHED, app_url::kPlaceholder);
  }
  // Sets the application up and runs it until the bridge is attached and the shell is sent to the
  // app page.
  void start_app() {
    configure_app();
    show_placeholder();
    platform().run_posted();
  }
  qm_webview shell_id() const { return app_->webview(kShellWebviewLabel)->id(); }
  qm_window window_id() const { return app_->window(kMainWindowLabel)->id(); }

  std::string root_;
  std::unique_ptr<Context> context_;
  std::unique_ptr<App> app_;
  std::shared_ptr<RecordingService> service_;
  std::unique_ptr<ServiceLaunch> launch_;
  // The start-up watch's time and thread: nothing runs until a test runs the watch.
  std::shared_ptr<FakeStartupEnvironment> startup_ = std::make_shared<FakeStartupEnvironment>();
  // How often each placeholder was called on, as its hooks report (any thread).
  struct PlaceholderCounts {
    std::atomic<unsigned> project_drops_cleared{0}, image_drops_cleared{0}, backup_ended{0}, fullscreen_retiring{0},
        state_observed{0}, project_observed{0};
  };
  std::shared_ptr<PlaceholderCounts> counts_ = std::make_shared<PlaceholderCounts>();
  Wiring wiring_;
};

}  // namespace qm::shell::testing_support
