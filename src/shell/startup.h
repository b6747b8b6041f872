#pragma once
// Start-up of the hidden main window: it is shown once the app page has loaded. The state below
// is the watchdog's; until the page can report that it has committed its shell, a finished load of
// the app page counts as committed, and a failure shows the window with the marker line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "support/guarded.h"

namespace qm::shell {

class App;
class QuitGate;
class Webview;
class Window;

// Start of the line written to standard error when the shell cannot be presented.
inline constexpr std::string_view kBootFailedMarker = "QM_VREMO_BOOT_FAILED: ";
inline constexpr std::string_view kRendererNavigationFailed = "renderer navigation failed";

class Startup {
 public:
  enum class Phase : std::uint8_t { Waiting = 0, Presented = 1, RecoveryShown = 2, Closed = 3 };
  struct State {
    std::uint64_t generation = 0;
    Phase phase = Phase::Waiting;
    bool app_page = false;
  };

  explicit Startup(std::shared_ptr<QuitGate> quit_gate) : quit_gate_(std::move(quit_gate)) {}

  // Starts watching the shell page for its first presentable load.
  void wait(App& app, std::shared_ptr<Window> window, std::shared_ptr<Webview> shell);
  // A load of the shell started; whether it is the app page. Counts only while waiting.
  void navigation_started(bool app_page);
  // A load of the shell finished: presents the window when it is the awaited app page.
  void load_finished();
  // The window is closing or gone.
  void closed();
  // Shows the window with the reason on standard error; true when it was shown (main thread).
  bool show_recovery(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                     std::string_view reason);

  // A copy of the state; none when the lock is poisoned.
  std::optional<State> state() const;

 private:
  std::shared_ptr<QuitGate> quit_gate_;
  mutable Guarded<State> state_;
  App* app_ = nullptr;
  std::weak_ptr<Window> window_;
  std::weak_ptr<Webview> shell_;
};

}  // namespace qm::shell
