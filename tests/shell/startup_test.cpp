#include "shell/startup.h"

#include "double/recovery.h"
#include "shell/quit_gate.h"
#include "shell/project_link.h"
#include "shell/run_event.h"
#include "shell_fixture.h"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using platform_double::Recovery;
using testing_support::ShellTest;

constexpr const char* kAppPage = "vremo://localhost/vremo.html";
constexpr const char* kWaiting = "\"waiting\"";
constexpr const char* kCommitted = "\"committed\"";
constexpr const char* kFailed = "\"failed\"";

// A set-up application whose watch has been started (not yet run) after the bridge sent the shell
// to the app page. The test plays the page: its load events and the probe's answers.
class StartupTest : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    start_app();
    startup_->page = [this] { answer_probes(); };
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (!stderr_read_) (void)stderr_text();
    ShellTest::TearDown();
  }

  // Answers every probe waiting with the page's answer, after letting the test act on its count.
  void answer_probes() {
    while (platform().pending_evaluations() > 0) {
      ++probes_;
      if (on_probe_) on_probe_();
      platform().complete_evaluation(0, answer_.c_str(), nullptr);
    }
  }
  void load_app_page() { platform().load(shell_id(), QM_LOAD_STARTED, kAppPage); }
  std::string stderr_text() {
    stderr_read_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  Startup& startup() { return *app_->state<Startup>(); }
  Startup::Phase phase() { return startup().state()->phase; }
  bool window_visible() { return platform().window(window_id())->visible; }

  std::string answer_ = kWaiting;
  std::function<void()> on_probe_;
  int probes_ = 0;
  bool stderr_read_ = false;
};

TEST_F(StartupTest, TheWindowIsShownOnceTheAppPageCommitsItsShell) {
  // The placeholder page is not probed; the app page is, until it answers committed.
  int pauses = 0;
  startup_->on_pause = [&] {
    if (++pauses == 5) load_app_page();
  };
  on_probe_ = [&] {
    if (probes_ == 3) answer_ = kCommitted;
  };
  startup_->run_watch();
  EXPECT_TRUE(window_visible());
  EXPECT_EQ(phase(), Startup::Phase::Presented);
  EXPECT_EQ(probes_, 3);
  EXPECT_EQ(startup_->elapsed(), 5 * startup::kPollPause + 2 * startup::kPollPause);
  EXPECT_EQ(platform().webview(shell_id())->scripts, std::vector<std::string>(3, std::string(startup::kProbeScript)));
  EXPECT_TRUE(Recovery::get().installed.empty());
  EXPECT_FALSE(app_->state<QuitGate>()->state()->failed_startup);
  EXPECT_EQ(stderr_text(), "");
  // Loads after the presentation leave the generation alone.
  const auto generation = startup().state()->generation;
  load_app_page();
  EXPECT_EQ(startup().state()->generation, generation);
}

TEST_F(StartupTest, APageThatNeverCommitsGetsTheRecoveryAfterTwentySeconds) {
  load_app_page();
  startup_->run_watch();
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: shell commit timed out.\n");
  EXPECT_EQ(phase(), Startup::Phase::RecoveryShown);
  ASSERT_EQ(Recovery::get().installed.size(), 1u);
  EXPECT_EQ(Recovery::get().installed[0].reason, "shell commit timed out");
  EXPECT_EQ(Recovery::get().installed[0].webview, shell_id());
  EXPECT_TRUE(window_visible());
  EXPECT_TRUE(app_->state<QuitGate>()->state()->failed_startup);
  // One probe per pause until the deadline.
  EXPECT_GE(startup_->elapsed(), startup::kWatchDeadline);
  EXPECT_LT(startup_->elapsed(), startup::kWatchDeadline + startup::kPollPause);
  EXPECT_EQ(probes_, 834);  // ceil(20 s / 24 ms)
  // A second failure after the recovery does nothing.
  EXPECT_FALSE(startup().show_recovery(*app_, app_->window(kMainWindowLabel), app_->webview(kShellWebviewLabel),
                                       startup::RecoveryMode::Any, 0, kShellObservationFailed));
  EXPECT_EQ(Recovery::get().installed.size(), 1u);
  EXPECT_FALSE(platform().stopped());
}

TEST_F(StartupTest, TheFailureBannerShowsTheRecoveryOnlyOnceTheShellIsPresentable) {
  load_app_page();
  answer_ = kFailed;
  Recovery::get().loading = true;  // the banner shows while the page still loads
  on_probe_ = [&] {
    if (probes_ == 2) Recovery::get().loading = false;
  };
  startup_->run_watch();
  EXPECT_EQ(probes_, 2);
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: shell renderer failed.\n");
  ASSERT_EQ(Recovery::get().installed.size(), 1u);
  EXPECT_EQ(Recovery::get().installed[0].reason, "shell renderer failed");
  EXPECT_TRUE(window_visible());
}

TEST_F(StartupTest, AReloadBetweenTheProbeAndThePresentationShowsNothingForTheOldLoad) {
  load_app_page();
  answer_ = kCommitted;
  on_probe_ = [&] {
    if (probes_ == 1) load_app_page();  // starts before the presentation step runs
  };
  startup_->run_watch();
  EXPECT_EQ(probes_, 2);
  EXPECT_TRUE(window_visible());
  EXPECT_EQ(startup().state()->generation, 3u);  // the placeholder, the app page and its reload
}

TEST_F(StartupTest, ALoadOfAnotherPageStopsTheProbing) {
  load_app_page();
  on_probe_ = [&] {
    if (probes_ == 2) platform().load(shell_id(), QM_LOAD_STARTED, "vremo://localhost/bridge-wait.html");
  };
  startup_->run_watch();
  EXPECT_EQ(probes_, 2);
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: shell commit timed out.\n");
}

TEST_F(StartupTest, ClosingTheWindowDuringStartUpEndsTheWatchWithoutShowingAnything) {
  load_app_page();
  on_probe_ = [&] {
    if (probes_ == 3) {
      EXPECT_TRUE(platform().request_close(window_id()));
    }
  };
  startup_->run_watch();
  EXPECT_EQ(probes_, 3);
  EXPECT_EQ(phase(), Startup::Phase::Closed);
  EXPECT_TRUE(Recovery::get().installed.empty());
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(StartupTest, AProbeThatCannotBeEvaluatedEndsInRecoveryAndWithoutAShellTheApplicationEnds) {
  load_app_page();
  qm_webview_destroy(shell_id());
  startup_->run_watch();
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: shell observation failed.\n");
  EXPECT_EQ(phase(), Startup::Phase::RecoveryShown);
  // The recovery view needs the shell it covers: without it the application ends (status 1).
  EXPECT_TRUE(Recovery::get().installed.empty());
  EXPECT_TRUE(platform().stopped());
}

TEST_F(StartupTest, APresentationStepThatDoesNotAnswerInTimeGivesWayToTheRecovery) {
  load_app_page();
  answer_ = kCommitted;
  on_probe_ = [&] { startup_->main_thread_runs = false; };
  startup_->run_watch();
  EXPECT_TRUE(Recovery::get().installed.empty());  // nothing has run on the main thread yet
  // When the main thread gets to it, the presentation is too late and the recovery is shown.
  platform().run_posted();
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: window presentation timed out.\n");
  EXPECT_EQ(phase(), Startup::Phase::RecoveryShown);
  EXPECT_EQ(Recovery::get().preparations, 0u);
  EXPECT_TRUE(window_visible());
}

TEST_F(StartupTest, WhenNothingCanBePostedWhileStillWaitingTheProcessEnds) {
  load_app_page();
  answer_ = kCommitted;
  on_probe_ = [&] { platform().refuse_posts = true; };
  startup_->run_watch();
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: could not present Desktop startup recovery.\n");
  EXPECT_EQ(startup_->exits, std::vector<int>{1});
}

TEST_F(StartupTest, AnApplicationThatExitsDuringStartUpEndsTheWatchQuietly) {
  load_app_page();
  answer_ = kCommitted;
  on_probe_ = [&] {
    // The application leaves through its exit path; its loop takes no more work.
    RunEvent exit;
    exit.kind = RunEvent::Kind::Exit;
    project_link::Ingress ingress;
    handle_run_event(*app_, exit, ingress);
    platform().refuse_posts = true;
  };
  startup_->run_watch();
  EXPECT_EQ(stderr_text(), "");
  EXPECT_TRUE(startup_->exits.empty());
  EXPECT_EQ(phase(), Startup::Phase::Closed);
  EXPECT_EQ(service_->stops, 1);
}

TEST_F(StartupTest, ARecoveryViewThatCannotBeInstalledEndsTheApplication) {
  load_app_page();
  Recovery::get().refuse_install = true;
  startup_->run_watch();
  EXPECT_EQ(stderr_text(), "QM_VREMO_BOOT_FAILED: shell commit timed out.\n");
  EXPECT_FALSE(window_visible());
  EXPECT_TRUE(platform().stopped());
}

}  // namespace
}  // namespace qm::shell
