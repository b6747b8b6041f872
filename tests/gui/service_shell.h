#pragma once
// The real shell page with the real router and a real service process (the routing fixture),
// which the page steers through "desktop:state": echo, emit an event, make a host-call.
#include <signal.h>

#include <chrono>
#include <string>

#include "broker/service.h"
#include "gui_fixture.h"

namespace qm::gui_test {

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
    if (app_) {
      if (auto service = app_->state<shell::DesktopService>()) {
        const pid_t group = service->sidecar()->process_group();
        service->stop();
        EXPECT_EQ(::kill(-group, 0), -1) << "the service's process group is still there";
      }
    }
    GuiShell::TearDown();
  }
  // Asks the routing fixture to do something; {"ok":value} or {"error":message}.
  std::string remote(const std::string& args_js) {
    return eval(post_script(R"({command: "host_invoke", channel: "desktop:state", args: )" + args_js + "}"));
  }
};

}  // namespace qm::gui_test
