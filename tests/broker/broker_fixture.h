#pragma once
// The application set up against the platform double, with the real service started from a
// fixture script over real pipes and the real router and dispatcher in between.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "broker/service.h"
#include "double/services.h"
#include "shell/bridge.h"
#include "shell/shell_fixture.h"
#include "sidecar/service_harness.h"

namespace qm::broker::testing_support {

using platform_double::PageAnswer;
using namespace std::chrono_literals;

class BrokerTest : public shell::testing_support::ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    platform_double::Services::get().reset();
    workspace_ = std::make_unique<sidecar::testing::Workspace>(sidecar::testing::fixture("router.mjs"));
    platform().resource_directory = workspace_->resources().string();
    // A quick stop: the fixture leaves at once when its input ends.
    sidecar::StopTimes times{200ms, 200ms, 10ms};
    wiring_.start_service = [this, times](shell::ServiceLaunch launch) {
      dispatch_ = launch.dispatch;
      auto started = sidecar_service(times)(std::move(launch));
      if (started) started_ = *started;
      return started;
    };
    start_app();  // attaches the bridge
  }
  void TearDown() override {
    if (started_) {
      const pid_t group = record()->process_group();
      started_->stop();
      EXPECT_TRUE(sidecar::testing::group_gone(group));
    }
    started_.reset();
    dispatch_ = {};
    ShellTest::TearDown();
    platform_double::Services::get().reset();
    workspace_.reset();
  }

  std::shared_ptr<sidecar::Sidecar> record() const { return started_->sidecar(); }
  shell::Bridge& bridge() { return **static_cast<std::shared_ptr<shell::Bridge>*>(platform().webview(shell_id())->bridge_context); }

  // Posts a page message from the app page and runs the main loop until it is answered.
  std::shared_ptr<PageAnswer> post(std::string_view body) {
    auto answer = platform().post_page_message(shell_id(), true, "vremo://localhost/vremo.html", body);
    settle(*answer);
    return answer;
  }
  std::shared_ptr<PageAnswer> post_later(std::string_view body) {
    return platform().post_page_message(shell_id(), true, "vremo://localhost/vremo.html", body);
  }
  // Runs the main loop (this thread plays the main thread) until the answer is in.
  static bool settle(const PageAnswer& answer) {
    return run_until([&] { return answer.settled; });
  }
  template <class Done> static bool run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + sidecar::testing::kPatience;
    for (;;) {
      platform().run_posted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  // The page invokes "desktop:state" with these arguments; the fixture answers by them.
  std::shared_ptr<PageAnswer> remote(const json::Array& args) {
    json::Object body;
    body["command"] = "host_invoke";
    body["channel"] = "desktop:state";
    body["args"] = args;
    return post(json::write(json::Value(std::move(body))));
  }
  // Every script the shell webview evaluated, in order.
  std::vector<std::string> scripts() { return platform().webview(shell_id())->scripts; }

  std::unique_ptr<sidecar::testing::Workspace> workspace_;
  std::shared_ptr<shell::DesktopService> started_;
  shell::DispatchContext dispatch_;
};

}  // namespace qm::broker::testing_support
