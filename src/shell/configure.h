#pragma once
// The one set-up step of the application: the profile, the hidden main window "desktop" with its
// shell webview "shell", the shared objects, the local Desktop service and the page bridge, and
// the hooks that keep them consistent.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/launch.h"
#include "shell/service.h"
#include "support/result.h"

namespace qm::shell {

namespace startup {
class Environment;
}

inline constexpr std::string_view kBridgeFailedLine =
    "QM_VREMO_BRIDGE_FAILED: could not attach the Desktop shell bridge.\n";

// Texts of the shell's own failures.
inline constexpr std::string_view kResourcesUnavailable = "The application resource directory is unavailable.";

// How long the bridge installation waits for the shell webview to show its placeholder page (its
// web process started) before it goes ahead regardless.
inline constexpr std::chrono::seconds kShellViewLimit{60};

// The broker's page request handler, which the set-up step gives the native page bridge.
qm_shell_request broker_receive();

// What the page-state placeholders and the surface report as they act. The features that give
// these calls a visible effect come later; until then tests watch them here. Empty in the application.
struct PlaceholderHooks {
  std::function<void()> project_drops_cleared;
  std::function<void()> image_drops_cleared;
  std::function<void()> backup_ended;
  std::function<void()> fullscreen_retiring;
  std::function<void()> state_observed;
  std::function<void()> project_observed;
};

// What the set-up step plugs in: how the local Desktop service starts and where admitted page
// messages go.
struct Wiring {
  ServiceStarter start_service = no_service();
  // Tests replace it; the context it gets is always the heap-held `std::shared_ptr<Bridge>`.
  qm_shell_request page_request = broker_receive();
  // How forwarded requests wait for the service's answer; empty waits on the clock.
  AnswerWait wait_answer;
  // Time and threads of the start-up watch; none is the system's.
  std::shared_ptr<startup::Environment> startup_environment;
  PlaceholderHooks placeholder_hooks;
};

Result<void> configure(App& app, const Launch& options, const Wiring& wiring = Wiring{});

}  // namespace qm::shell
