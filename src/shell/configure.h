#pragma once
// The one set-up step of the application: the profile, the hidden main window "desktop" with its
// shell webview "shell", the shared objects, the local Desktop service and the page bridge, and
// the hooks that keep them consistent.
#include <memory>
#include <string_view>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/launch.h"
#include "shell/service.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::shell {

namespace startup {
class Environment;
}

inline constexpr std::string_view kMainWindowLabel = "desktop";
inline constexpr std::string_view kShellWebviewLabel = "shell";
inline constexpr std::string_view kFallbackTitle = "Quillmere Desktop Vremo";
inline constexpr double kWindowWidth = 1280, kWindowHeight = 880;
inline constexpr double kWindowMinWidth = 800, kWindowMinHeight = 600;

inline constexpr std::string_view kAppPageUrl = "vremo://localhost/vremo.html";
inline constexpr std::string_view kPlaceholderUrl = "vremo://localhost/bridge-wait.html";

inline constexpr std::string_view kBridgeFailedLine =
    "QM_VREMO_BRIDGE_FAILED: could not attach the Desktop shell bridge.\n";

// Texts of the shell's own failures.
inline constexpr std::string_view kResourcesUnavailable = "The application resource directory is unavailable.";
inline constexpr std::string_view kLoopEnded = "The event loop is not running.";

// The page request router of the broker.
PageRouter broker_receive();

// What the set-up step plugs in: how the local Desktop service starts and where admitted page
// messages go.
struct Wiring {
  ServiceStarter start_service = no_service();
  PageRouter router = broker_receive();
  // How forwarded requests wait for the service's answer; empty waits on the clock.
  AnswerWait wait_answer;
  // Time and threads of the start-up watch; none is the system's.
  std::shared_ptr<startup::Environment> startup_environment;
};

Result<void> configure(App& app, const Launch& options, const Wiring& wiring = Wiring{});

// Scheme "vremo", host "localhost", no port, no query, empty user name and no password.
bool is_app_url(const url::Url& url);
bool is_app_url(std::string_view url);
// An application URL whose path is exactly "/vremo.html".
bool is_app_page(std::string_view url);
// The shell webview's navigation filter: the app page and the placeholder page only.
bool shell_navigation_allowed(std::string_view url);

// Called once after the window is shown; lets go of the handles.
void finish_boot(App& app, std::shared_ptr<Window> window, std::shared_ptr<Webview> shell);

}  // namespace qm::shell
