/*
 * Routes the event loop's run events to shell state: the final exit closes the start-up and stops
 * the service, an exit request without a status goes through the quit gate, readiness starts link
 * forwarding with the service, and opened links go to the ingress.
 */
#include "shell/run_event.h"

#include "shell/main_window.h"
#include "shell/quit_gate.h"
#include "shell/service.h"
#include "shell/startup.h"

namespace qm::shell {

void handle_run_event(App& app, RunEvent& event, project_link::Ingress& ingress) {
  switch (event.kind) {
    case RunEvent::Kind::Exit:
      if (auto startup = app.state<Startup>()) startup->closed();
      if (auto service = app.state<DesktopService>()) service->stop();
      return;
    case RunEvent::Kind::ExitRequested: {
      // An exit request carrying a status passes ungated.
      if (event.exit_code) return;
      const auto gate = app.state<QuitGate>();
      const auto shell = app.webview(kShellWebviewLabel);
      if (gate && shell && gate->request(*shell)) event.prevent_exit();
      return;
    }
    case RunEvent::Kind::Ready:
      if (auto service = app.state<DesktopService>()) ingress.ready(std::move(service));
      return;
    case RunEvent::Kind::Opened:
      ingress.opened(event.urls);
      return;
  }
}

}  // namespace qm::shell
