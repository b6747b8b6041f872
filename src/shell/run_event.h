#pragma once
// The application's answer to the run events of the event loop.
#include "shell/app.h"
#include "shell/project_link.h"

namespace qm::shell {

// Exit ends the start-up watch and stops the service; an exit request without a status asks the
// quit gate (when both it and the shell webview exist) and is held when the page must be asked;
// Ready and Opened go to the link intake.
void handle_run_event(App& app, RunEvent& event, project_link::Ingress& ingress);

}  // namespace qm::shell
