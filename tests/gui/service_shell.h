#pragma once
// The real shell page with the real router and a real service process (the routing fixture),
// which the page steers through "desktop:state": echo, emit an event, make a host-call.
#include <signal.h>

#include <chrono>
#include <string>

#include "broker/service.h"
#include "gui_fixture.h"

namespace qm::gui_test {

// Stops the application's service, when it has one, and checks that its process group went with it.
inline void stop_service(shell::App& app) {
  if (auto service = app.state<shell::DesktopService>()) {
    const pid_t group = service->sidecar()->process_group();
    service->stop();
    EXPECT_EQ(::kill(-group, 0), -1) << "the service's process group is still there";
  }
}

// Asks the routing fixture, through the shell page, to do something; {"ok":value} or {"error":message}.
inline std::string remote(GuiShell& shell, const std::string& args_js) {
  return shell.eval(post_script(R"({command: "host_invoke", channel: "desktop:state", args: )" + args_js + "}"));
}

class GuiServiceShell : public GuiShell {
 public:
  // The set-up with the routing fixture as the service.
  static shell::Wiring with_service() {
    using namespace std::chrono_literals;
    shell::Wiring wiring;
    wiring.start_service = broker::sidecar_service(sidecar::StopTimes{500ms, 500ms, 10ms});
    // The one waiting channel never answers; it gives up at once instead of after six minutes.
    wiring.wait_answer = [](sidecar::ReplyReceiver& receiver, std::chrono::seconds limit) {
      if (limit == std::chrono::seconds(360)) {
        return sidecar::ReplyReceiver::Received{sidecar::ReplyReceiver::Status::TimedOut, std::nullopt};
      }
      return receiver.wait_for(limit);
    };
    return wiring;
  }
  void TearDown() override {
    if (app_) stop_service(*app_);
    GuiShell::TearDown();
  }
  // Asks the routing fixture to do something; {"ok":value} or {"error":message}.
  std::string remote(const std::string& args_js) { return gui_test::remote(*this, args_js); }
};

}  // namespace qm::gui_test
