/*
 * Tests how handle_run_event reacts to each RunEvent kind. Exit stops the registered
 * DesktopService and closes the Startup watch. ExitRequested is prevented only when a QuitGate is
 * managed, the shell webview exists, the gate has a subscribed page and the request carries no
 * exit code. Links from Opened events reach a registered service once Ready arrives. The last
 * three tests drive the real loop against the platform double.
 */
#include "shell/run_event.h"

#include "link_service.h"
#include "shell/quit_gate.h"
#include "shell/startup.h"
#include "shell_fixture.h"

namespace qm::shell {
namespace {

using testing_support::ShellTest;

// Unlike StartupTest, nothing is configured up front: each test registers only the states and
// webviews it needs.
class RunEventTest : public ShellTest {
 public:
  // Gives the bare application a window and a "shell" webview, so an exit request finds a shell to
  // ask.
  void add_shell() {
    auto window = app_->create_window(WindowSpec{"desktop", "t", 10, 10, 1, 1});
    ASSERT_TRUE(window.has_value());
    WebviewSpec wanted;
    wanted.label = "shell";
    ASSERT_TRUE(app_->create_webview(**window, wanted, WebviewHooks{}).has_value());
  }
  // A request with a code, as termination sends, is never held; one without a code may be.
  RunEvent exit_requested(std::optional<int> code) {
    RunEvent e;
    e.kind = RunEvent::Kind::ExitRequested;
    e.exit_code = code;
    return e;
  }
  project_link::Ingress ingress_;
};

TEST_F(RunEventTest, ExitStopsTheRegisteredServiceAndEndsTheStartUpWatch) {
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  // With no service or Startup managed, Exit must simply do nothing.
  handle_run_event(*app_, exit, ingress_);  // nothing registered: nothing to stop
  app_->manage<DesktopService>(service_);
  const auto startup = std::make_shared<Startup>(std::make_shared<QuitGate>(), startup_);
  app_->manage<Startup>(startup);
  handle_run_event(*app_, exit, ingress_);
  EXPECT_EQ(service_->stops, 1);
  EXPECT_EQ(startup->state()->phase, Startup::Phase::Closed);
}

TEST_F(RunEventTest, AnExitRequestIsHeldOnlyWhenThePageMustBeAsked) {
  add_shell();
  auto gate = std::make_shared<QuitGate>();
  // The gate is subscribed before it is managed: an unmanaged gate must not hold the exit.
  gate->subscribe();

  auto before_gate = exit_requested(std::nullopt);
  handle_run_event(*app_, before_gate, ingress_);
  EXPECT_FALSE(before_gate.prevented);

  app_->manage<QuitGate>(gate);
  auto with_code = exit_requested(0);
  handle_run_event(*app_, with_code, ingress_);
  EXPECT_FALSE(with_code.prevented);

  auto without_code = exit_requested(std::nullopt);
  handle_run_event(*app_, without_code, ingress_);
  EXPECT_TRUE(without_code.prevented);

  // Reset drops the subscription, so the next code-less request passes.
  gate->reset();
  auto released = exit_requested(std::nullopt);
  handle_run_event(*app_, released, ingress_);
  EXPECT_FALSE(released.prevented);
}

// No add_shell here: the gate is subscribed, but without a shell webview there is no page to ask.
TEST_F(RunEventTest, WithoutTheShellWebviewTheExitProceeds) {
  auto gate = std::make_shared<QuitGate>();
  gate->subscribe();
  app_->manage<QuitGate>(gate);
  auto e = exit_requested(std::nullopt);
  handle_run_event(*app_, e, ingress_);
  EXPECT_FALSE(e.prevented);
}

TEST_F(RunEventTest, LinksOpenedBeforeReadyAreForwardedOnceTheServiceIsThere) {
  testing_support::ForwarderThreads threads;
  project_link::Ingress ingress(threads.spawn());
  const auto opened = [&](std::string url) {
    RunEvent e;
    e.kind = RunEvent::Kind::Opened;
    e.urls = {std::move(url)};
    handle_run_event(*app_, e, ingress);
  };
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  opened("quillmere://open/a");
  // The later link is forwarded only by this second Ready, once the service is managed.
  handle_run_event(*app_, ready, ingress);  // no service registered yet: the intake keeps waiting
  opened("quillmere://open/b");
  auto links = std::make_shared<testing_support::LinkService>();
  app_->manage<DesktopService>(links);
  handle_run_event(*app_, ready, ingress);
  EXPECT_EQ(links->written(1), std::vector<std::string>{"quillmere://open/b"});
}

TEST_F(ShellTest, TheLoopRaisesReadyAndEndsWithExitOnceTheLastWindowCloses) {
  configure_app();
  std::vector<RunEvent::Kind> seen;
  project_link::Ingress ingress;
  const int status = app_->run([&](App& a, RunEvent& e) {
    seen.push_back(e.kind);
    handle_run_event(a, e, ingress);
    // Closing the last window after Ready yields ExitRequested, then Exit, with status 0 and one
    // stop.
    if (e.kind == RunEvent::Kind::Ready) App::post([this] { platform().request_close(window_id()); });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                               RunEvent::Kind::Exit}));
  EXPECT_EQ(service_->stops, 1);
}

TEST_F(ShellTest, TerminationLeavesThroughTheNormalExit) {
  configure_app();
  std::vector<std::optional<int>> requested;
  // Posted before run: the termination arrives as ExitRequested with code 0, so it is not held.
  App::post([] { platform().terminate(); });
  const int status = app_->run([&](App& a, RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) requested.push_back(e.exit_code);
    project_link::Ingress ingress;
    handle_run_event(a, e, ingress);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(requested, (std::vector<std::optional<int>>{0}));
  EXPECT_EQ(service_->stops, 1);
}

TEST_F(ShellTest, AHeldExitKeepsTheLoopRunning) {
  configure_app();
  App::post([this] {
    app_->state<QuitGate>()->subscribe();
    // The resulting request has no code and the page is subscribed, so it is held and Exit never
    // comes.
    platform().destroy_window(window_id());  // the last window is gone, the page holds the quit
  });
  int exits = 0;
  app_->run([&](App& a, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Exit) ++exits;
    project_link::Ingress ingress;
    handle_run_event(a, e, ingress);
  });
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(platform().stopped());
}

}  // namespace
}  // namespace qm::shell
