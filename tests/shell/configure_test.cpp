/*
 * Tests configure and the start-up around it against the platform double. It covers the hidden
 * main window and shell webview, the service launch and the shared objects the service receives,
 * and the wait for the placeholder before the bridge is attached and the shell is sent to the app
 * page. It also covers the navigation filter, per-page resets on each load start, drop grants,
 * closing, and the sentence each failing setup step produces. Tests set up through configure_app
 * or start_app, then drive loads, timers and posted work by hand, draining with run_posted after
 * each step.
 */
#include "shell/configure.h"

#include <sys/stat.h>

#include <regex>

#include "double/timers.h"
#include "frame/surface.h"
#include "files/board_backup_output.h"
#include "files/image_drop.h"
#include "shell/menu.h"
#include "shell/profile.h"
#include "files/project_drop.h"
#include "shell/quit_gate.h"
#include "shell/startup.h"
#include "shell/subscriptions.h"
#include "shell_fixture.h"
#include "double/drops.h"

namespace qm::shell {
namespace {

using testing_support::ShellTest;

TEST_F(ShellTest, CreatesTheHiddenMainWindowAndTheShellWebview) {
  configure_app();
  ASSERT_EQ(platform().windows().size(), 1u);
  const auto* w = platform().windows()[0];
  EXPECT_EQ(w->title, "Quillmere Desktop Vremo Candidate");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 880);
  EXPECT_EQ(w->min_width, 800);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_FALSE(w->visible);

  ASSERT_EQ(platform().webviews().size(), 1u);
  const auto* v = platform().webviews()[0];
  EXPECT_EQ(v->window, w->id);
  EXPECT_EQ(v->url, "vremo://localhost/bridge-wait.html");
  EXPECT_EQ(v->bounds.x, 0);
  EXPECT_EQ(v->bounds.y, 0);
  EXPECT_EQ(v->bounds.width, 1280);
  EXPECT_EQ(v->bounds.height, 880);
  EXPECT_TRUE(v->auto_resize);
  EXPECT_EQ(v->data_directory, profile() + "/webview");
  // The store identifier is derived from the profile path and the bundle identifier.
  EXPECT_EQ(v->store_identifier, profile::webview_store_identifier(profile(), "app.example.vremo"));
  EXPECT_FALSE(v->bridge);  // attached once the loop runs

  EXPECT_EQ(app_->window("desktop")->id(), w->id);
  EXPECT_EQ(app_->webview("shell")->id(), v->id);
  // The profile directory must exist with mode 0700, so only its owner can read, write or enter
  // it.
  struct stat st {};
  ASSERT_EQ(::stat(profile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShellTest, StartsTheServiceWithTheSharedObjectsAndRegistersIt) {
  configure_app();
  ASSERT_TRUE(launch_);
  EXPECT_EQ(launch_->resource_directory, root_ + "/app/resources");
  EXPECT_EQ(launch_->profile, profile());
  EXPECT_TRUE(launch_->fixture_arguments.empty());
  const DispatchContext& d = launch_->dispatch;
  EXPECT_EQ(d.shell, app_->webview("shell"));
  EXPECT_EQ(d.window, app_->window("desktop"));
  // Every shared object in the dispatch context must be present.
  EXPECT_TRUE(d.credentials && d.subscriptions && d.surface && d.project_drops && d.image_drops && d.raster_preview &&
              d.outputs);
  // The disconnect record is expected to point at the same surface, subscriptions and shell as
  // dispatch.
  EXPECT_EQ(launch_->disconnect.surface, d.surface);
  EXPECT_EQ(launch_->disconnect.subscriptions, d.subscriptions);
  EXPECT_EQ(launch_->disconnect.shell, d.shell);
  EXPECT_TRUE(d.surface->fullscreen_bound());
  // The service and a QuitGate are registered as app state, so later code finds them by type.
  EXPECT_EQ(app_->state<DesktopService>(), service_);
  EXPECT_NE(app_->state<QuitGate>(), nullptr);
}

TEST_F(ShellTest, AttachesTheBridgeThenSendsTheShellToTheAppPage) {
  start_app();
  const auto* v = platform().webview(shell_id());
  EXPECT_TRUE(v->bridge);
  EXPECT_EQ(v->navigations.back(), "vremo://localhost/vremo.html");
  // After start-up the webview and its window are both black.
  const std::array<std::uint8_t, 3> black{0, 0, 0};
  EXPECT_EQ(v->background, black);
  EXPECT_EQ(platform().window(window_id())->background, black);
}

// The shell webview's web process starts with its first page, and on a busy machine that takes
// seconds: the bridge, the app page and the start-up watch wait until the webview has shown its
// placeholder, so that the watch's time goes to the app page alone.
struct PlaceholderWait {
  // Printed for the parameter and used as the test name suffix.
  const char* name;
  std::function<void(ShellTest&)> end;  // how the wait ends
};

// gtest calls PrintTo to print a parameter, so failures show the case name.
void PrintTo(const PlaceholderWait& wait, std::ostream* out) { *out << wait.name; }

class ShellViewWait : public ShellTest, public ::testing::WithParamInterface<PlaceholderWait> {};

TEST_P(ShellViewWait, TheBridgeAndTheWatchWaitForTheShellToShowItsPlaceholder) {
  configure_app();
  // Drains the work configure posted before any load is reported.
  platform().run_posted();
  // The web process has begun the placeholder, and time passes short of the limit.
  platform().load(shell_id(), QM_LOAD_STARTED, app_url::kPlaceholder);
  // One millisecond short of kShellViewLimit, so the wait has not yet timed out.
  platform_double::Timers::get().advance(std::chrono::milliseconds(kShellViewLimit) - std::chrono::milliseconds(1));
  platform().run_posted();
  const auto* v = platform().webview(shell_id());
  // Until the wait ends there is no bridge, only the placeholder navigation and no start-up watch.
  EXPECT_FALSE(v->bridge);
  EXPECT_EQ(v->navigations, std::vector<std::string>{std::string(app_url::kPlaceholder)});
  EXPECT_TRUE(startup_->watches.empty());

  // Each parameter ends the wait its own way: a finished placeholder, a web process end, or the
  // last millisecond of the limit.
  GetParam().end(*this);
  platform().run_posted();
  EXPECT_TRUE(v->bridge);
  EXPECT_EQ(v->navigations.back(), app_url::kPage);
  EXPECT_EQ(startup_->watches.size(), 1u);
  // Only once.
  platform().load(shell_id(), QM_LOAD_FINISHED, app_url::kPlaceholder);
  platform_double::Timers::get().advance(std::chrono::milliseconds(kShellViewLimit));
  platform().run_posted();
  // Two navigations: the placeholder and the app page.
  EXPECT_EQ(v->navigations.size(), 2u);
  EXPECT_EQ(startup_->watches.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ShellViewWait,
    ::testing::Values(
        PlaceholderWait{"ThePlaceholderIsShown",
                        [](ShellTest& fixture) {
                          ShellTest::platform().load(fixture.shell_id(), QM_LOAD_FINISHED, app_url::kPlaceholder);
                        }},
        // The platform reports the end of a web process as the start of no page.
        PlaceholderWait{"TheWebProcessEnds",
                        [](ShellTest& fixture) { ShellTest::platform().load(fixture.shell_id(), QM_LOAD_STARTED, ""); }},
        // Nothing heard at all: the watch judges the page after all.
        PlaceholderWait{"NothingIsHeardWithinTheLimit",
                        [](ShellTest&) { platform_double::Timers::get().advance(std::chrono::milliseconds(1)); }}),
    [](const ::testing::TestParamInfo<PlaceholderWait>& param) { return std::string(param.param.name); });

TEST_F(ShellTest, ARefusedBridgeEndsTheApplicationWithItsMarker) {
  configure_app();
  show_placeholder();
  // Set after the placeholder is shown, so the refusal is in force when run tries to attach the
  // bridge.
  platform().refuse_bridge = true;
  ::testing::internal::CaptureStderr();
  // The callback ignores every event, so the status comes from the bridge failure alone.
  const int status = app_->run([](App&, RunEvent&) {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kBridgeFailedLine);
  // run returns 1 and the platform loop is stopped, after the marker line is written to stderr.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(platform().stopped());
  EXPECT_EQ(platform().webview(shell_id())->navigations.size(), 1u);  // never sent to the app page
}

TEST_F(ShellTest, AnAppPageThatCannotBeRequestedShowsTheRecovery) {
  configure_app();
  // Navigation is refused before the placeholder is shown, so sending the shell to the app page
  // fails.
  platform().refuse_navigation = true;
  ::testing::internal::CaptureStderr();
  show_placeholder();
  platform().run_posted();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QM_VREMO_BOOT_FAILED: renderer navigation failed.\n");
  // The failure shows the window for recovery, marks the failed start-up on the quit gate and
  // starts no watch.
  EXPECT_TRUE(platform().window(window_id())->visible);
  EXPECT_TRUE(app_->state<QuitGate>()->state()->failed_startup);
  EXPECT_TRUE(startup_->watches.empty());
}

TEST_F(ShellTest, TheWindowIsShownOnceTheAppPageHasCommittedItsShell) {
  start_app();
  const qm_webview shell = shell_id();
  // Finished loads show nothing by themselves: only the probe's answer does.
  platform().load(shell, QM_LOAD_STARTED, "vremo://localhost/bridge-wait.html");
  platform().load(shell, QM_LOAD_FINISHED, "vremo://localhost/bridge-wait.html");
  platform().load(shell, QM_LOAD_STARTED, "vremo://localhost/vremo.html");
  platform().load(shell, QM_LOAD_FINISHED, "vremo://localhost/vremo.html");
  EXPECT_FALSE(platform().window(window_id())->visible);
  // The watch's page probe is replaced by one that answers evaluation 0 with the committed marker;
  // running the watch then shows the window.
  startup_->page = [] { platform().complete_evaluation(0, "\"committed\"", nullptr); };
  startup_->run_watch();
  EXPECT_TRUE(platform().window(window_id())->visible);
}

TEST_F(ShellTest, EveryPageLoadStartResetsThePerPageState) {
  start_app();  // the placeholder's start is the first
  const auto gate = app_->state<QuitGate>();
  gate->subscribe();
  // Two more starts after the placeholder's make three resets of every per-page item.
  for (const char* url : {"vremo://localhost/bridge-wait.html", "vremo://localhost/vremo.html"}) {
    platform().load(shell_id(), QM_LOAD_STARTED, url);
  }
  EXPECT_EQ(service_->resets, 3);
  EXPECT_EQ(counts_->project_drops_cleared.load(), 3u);
  EXPECT_EQ(counts_->image_drops_cleared.load(), 3u);
  EXPECT_EQ(counts_->backup_ended.load(), 3u);
  // A load start drops the page's quit subscription but leaves the gate enabled.
  EXPECT_FALSE(gate->state()->subscribed);
  EXPECT_TRUE(gate->state()->enabled);
  EXPECT_EQ(counts_->fullscreen_retiring.load(), 3u);
  // A finished load resets nothing.
  platform().load(shell_id(), QM_LOAD_FINISHED, "vremo://localhost/vremo.html");
  EXPECT_EQ(service_->resets, 3);
}

TEST_F(ShellTest, TheNavigationFilterAdmitsOnlyTheTwoPages) {
  configure_app();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"vremo://localhost/vremo.html", true},
      {"vremo://localhost/vremo.html#board", true},
      {"vremo://localhost/bridge-wait.html", true},
      {"vremo://localhost/vremo.html?x=1", false},
      {"vremo://localhost/vremo.html?", false},
      {"vremo://localhost:80/vremo.html", false},
      {"vremo://user@localhost/vremo.html", false},
      {"vremo://:pw@localhost/vremo.html", false},
      {"vremo://localhost/theme-init.js", false},
      {"vremo://localhost/", false},
      {"vremo://example.com/vremo.html", false},
      {"vremo://LOCALHOST/vremo.html", false},
      {"http://localhost/vremo.html", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"not a url", false},
  };
  // Only the exact app page, with or without a fragment, and the placeholder are admitted. Any
  // query, port, user info, other host, case or scheme is refused, and the platform's decision
  // must agree with shell_navigation_allowed on every case.
  for (const auto& c : cases) {
    EXPECT_EQ(platform().decide_navigation(shell_id(), c.url), c.allowed) << c.url;
    EXPECT_EQ(app_url::shell_navigation_allowed(c.url), c.allowed) << c.url;
  }
}

TEST_F(ShellTest, NewWindowsAndDownloadsAreRefused) {
  configure_app();
  // Both requests are answered false, so the shell opens no new window and starts no download.
  EXPECT_FALSE(platform().ask_new_window(shell_id(), "vremo://localhost/vremo.html"));
  EXPECT_FALSE(platform().ask_download(shell_id(), "vremo://localhost/assets/a.js"));
}

TEST_F(ShellTest, ACloseWhileThePageHoldsTheQuitKeepsTheWindow) {
  start_app();
  ASSERT_TRUE(app_->state<QuitGate>()->subscribe().has_value());
  // While the page holds the quit, request_close returns false and the window is kept.
  EXPECT_FALSE(platform().request_close(window_id()));
  ASSERT_NE(platform().window(window_id()), nullptr);
  // The watch still waits for the page.
  EXPECT_EQ(app_->state<Startup>()->state()->phase, Startup::Phase::Waiting);
}

// The drop token in the last event script the shell page got.
std::string last_drop_token(qm_webview shell) {
  const auto& scripts = platform_double::Platform::get().webview(shell)->scripts;
  // The token is 32 lowercase hex digits inside the script's JSON.
  static const std::regex token("\"token\":\"([0-9a-f]{32})\"");
  std::smatch found;
  // Empty when no script has run or the last one carries no token.
  if (scripts.empty() || !std::regex_search(scripts.back(), found, token)) return "";
  return found[1];
}

TEST_F(ShellTest, AFolderDroppedOnTheShellIsRedeemableUntilThePageLoadsAgain) {
  start_app();
  const DispatchContext& dispatch = launch_->dispatch;
  // Subscribes the page to the folder-drop event, so a drop sends it a script with a token.
  dispatch.subscriptions->add("desktop:project-folder-drop");
  const auto drop = [&] {
    // Drops one path at point 10,10; the event reaches the page through posted work, hence
    // run_posted.
    EXPECT_TRUE(platform_double::Drops::get().drop(shell_id(), {"/home/me/site"}, 10, 10));
    platform().run_posted();
    return last_drop_token(shell_id());
  };
  const std::string first = drop();
  ASSERT_FALSE(first.empty());
  // A live token redeems to the dropped path.
  EXPECT_EQ(dispatch.project_drops->consume(first), "/home/me/site");

  const std::string second = drop();
  ASSERT_FALSE(second.empty());
  // A new load start clears the grants, so the second token no longer redeems.
  platform().load(shell_id(), QM_LOAD_STARTED, "vremo://localhost/vremo.html");
  EXPECT_EQ(dispatch.project_drops->consume(second), std::nullopt);

  const std::string third = drop();
  ASSERT_FALSE(third.empty());
  // Destroying the window clears the grants too.
  platform().destroy_window(window_id());
  EXPECT_EQ(dispatch.project_drops->consume(third), std::nullopt);
}

TEST_F(ShellTest, AClosedWindowEndsTheStartUpAndResetsTheGrants) {
  start_app();  // the placeholder's start reset them once
  // With no quit hold, the close is allowed and removes the window.
  EXPECT_TRUE(platform().request_close(window_id()));
  EXPECT_EQ(platform().windows().size(), 0u);
  // Two clears each: one from the placeholder's load start and one from the close.
  EXPECT_EQ(counts_->project_drops_cleared.load(), 2u);
  EXPECT_EQ(counts_->image_drops_cleared.load(), 2u);
  EXPECT_EQ(counts_->backup_ended.load(), 2u);
  // Both labels are forgotten once the window is gone.
  EXPECT_EQ(app_->window("desktop"), nullptr);
  EXPECT_EQ(app_->webview("shell"), nullptr);
}

// A setup step made to fail, paired with the sentence expected after kSetupFailedPrefix.
struct SetupFailure {
  const char* name;
  std::function<void(testing_support::ShellTest&)> arrange;
  std::string sentence;
};

class ShellSetupFailure : public ShellTest, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(ShellSetupFailure, FailsWithItsSentenceAsTheShellWordsIt) {
  GetParam().arrange(*this);
  // Runs configure with an empty Launch and the fixture's wiring, so any wiring change made by
  // arrange takes effect.
  const auto r = app_->setup([this](App& a) { return configure(a, Launch{}, wiring_); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::string(kSetupFailedPrefix) + GetParam().sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ShellSetupFailure,
    ::testing::Values(
        SetupFailure{"NoDataDirectory", [](ShellTest&) { ShellTest::platform().user_data_directory.reset(); },
                     "The Quillmere profiles directory is unavailable."},
        SetupFailure{"NoResourceDirectory", [](ShellTest&) { ShellTest::platform().resource_directory.reset(); },
                     std::string(kResourcesUnavailable)},
        SetupFailure{"MissingResourceDirectory",
                     [](ShellTest&) { ShellTest::platform().resource_directory = "/nonexistent/qm/resources"; },
                     "No such file or directory"},
        SetupFailure{"NoWebview", [](ShellTest&) { ShellTest::platform().refuse_webviews = true; },
                     "The webview could not be created."},
        SetupFailure{"QuitHookRefused", [](ShellTest&) { platform_double::QuitGuard::get().refuse = true; },
                     std::string(kQuitHookRefused)},
        SetupFailure{"ServiceRefused",
                     [](ShellTest& fixture) {
                       // Replaces the service starter with one that always fails, so configure
                       // receives its error.
                       fixture.wiring_.start_service = [](ServiceLaunch) -> Result<std::shared_ptr<DesktopService>> {
                         return fail("The local Desktop service could not start.");
                       };
                     },
                     "The local Desktop service could not start."}),
    [](const ::testing::TestParamInfo<SetupFailure>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qm::shell
