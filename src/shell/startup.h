#pragma once
// The start-up watchdog. The main window is created hidden and shown only once the front end has
// really drawn its shell: a thread of its own probes the shell page every 24 ms for up to 20 s and
// has the main thread show the window when the page reports its shell committed. When the page
// reports its failure, cannot be probed, cannot be presented, or the time runs out, the native
// recovery view is laid over the window instead and shown, quit protection is relaxed, and the
// reason goes to standard error (and to the system log) after "QM_VREMO_BOOT_FAILED: ".
//
// The watch thread never touches the platform itself: it has the probe evaluated, and presentation
// and recovery run, on the main thread through posts, and waits for their answers with a time limit.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/guarded.h"
#include "support/threads.h"

namespace qm::shell {

class App;
class QuitGate;
class Webview;
class Window;

// Start of the line written to standard error (and the system log) when start-up cannot finish.
inline constexpr std::string_view kBootFailedMarker = "QM_VREMO_BOOT_FAILED: ";
inline constexpr std::string_view kPresentFailedLine =
    "QM_VREMO_BOOT_FAILED: could not present the prepared Desktop shell.\n";
inline constexpr std::string_view kRecoveryFailedLine =
    "QM_VREMO_BOOT_FAILED: could not present Desktop startup recovery.\n";
inline constexpr std::string_view kSpawnFailedLine = kThreadRefusedLine;

// Why the recovery view is shown.
inline constexpr std::string_view kShellCommitTimedOut = "shell commit timed out";
inline constexpr std::string_view kShellObservationFailed = "shell observation failed";
inline constexpr std::string_view kShellRendererFailed = "shell renderer failed";
inline constexpr std::string_view kWindowPresentationFailed = "window presentation failed";
inline constexpr std::string_view kWindowPresentationTimedOut = "window presentation timed out";
inline constexpr std::string_view kRendererNavigationFailed = "renderer navigation failed";

namespace startup {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// How long the page has to commit its shell, counted from the start of the watch.
inline constexpr std::chrono::seconds kWatchDeadline{20};
// Pause between two probes: often enough that the window appears with the shell's first frame.
inline constexpr std::chrono::milliseconds kPollPause{24};
// How long a recovery request waits for the main thread's answer.
inline constexpr std::chrono::seconds kRecoveryAnswerLimit{1};

// The page's answers, as the JSON text the evaluation hands back.
inline constexpr std::string_view kProbeCommitted = "\"committed\"";
inline constexpr std::string_view kProbeFailed = "\"failed\"";

// The probe: "committed" once the app page, fully loaded in the top-level window, holds a
// ".desktop-shell" child of "#desktop-root" with an area; "failed" when instead the root's first
// element child is the page's failure banner (role "alert"); "waiting" otherwise.
inline constexpr std::string_view kProbeScript = R"JS(
if (location.href !== "vremo://localhost/vremo.html" || window !== window.top || document.readyState !== "complete") {
  return "waiting";
}
const root = document.getElementById("desktop-root");
if (root === null) return "waiting";
const shell = Array.prototype.find.call(root.children, (child) => child.classList.contains("desktop-shell"));
if (shell === undefined) {
  const first = root.firstElementChild;
  return first !== null && first.getAttribute("role") === "alert" ? "failed" : "waiting";
}
const box = shell.getBoundingClientRect();
return box.width > 0 && box.height > 0 ? "committed" : "waiting";
)JS";

namespace state {

enum class Phase : std::uint8_t { Waiting = 0, Presented = 1, RecoveryShown = 2, Closed = 3 };

struct State {
  std::uint64_t generation = 0;  // shell page loads started while waiting
  Phase phase = Phase::Waiting;
  bool app_page = false;         // the last started load is the app page
};

}  // namespace state

// "Any": the recovery may be shown whenever the watch still waits. "RendererFailed": only while the
// shell is presentable and the probed load is still the current one (the page's own failure banner).
enum class RecoveryMode { Any, RendererFailed };

// A one-answer channel between the main thread and the watch thread.
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual bool ready() const = 0;
  // Blocks until the answer is there or the clock reaches the deadline.
  virtual void wait_until(Instant deadline) = 0;
};

template <class T> class Slot final : public Waitable {
 public:
  void put(T value) {
    {
      std::lock_guard lock(mutex_);
      if (!value_) value_ = std::move(value);
    }
    arrived_.notify_all();
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  bool ready() const override {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  void wait_until(Instant deadline) override {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [&] { return value_.has_value(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<T> value_;
};

// What the watch needs of the world: time, a thread, and leaving the process. Tests give their own.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual Instant now() = 0;
  virtual void pause(Clock::duration length) = 0;
  // Waits until the answer is there or `deadline` passes.
  virtual void wait(Waitable& answer, Instant deadline) = 0;
  // Runs `watch` on a new thread that nobody joins; false when the system refuses the thread.
  virtual bool spawn(std::function<void()> watch) = 0;
  // Ends the process at once with the status, from the watch thread.
  virtual void exit_process(int status) = 0;
};

// Real time, real threads.
std::shared_ptr<Environment> system_environment();

}  // namespace startup

class Startup : public std::enable_shared_from_this<Startup> {
 public:
  using Phase = startup::state::Phase;
  using State = startup::state::State;

  explicit Startup(std::shared_ptr<QuitGate> quit_gate,
                   std::shared_ptr<startup::Environment> environment = startup::system_environment());

  // Starts the watch thread and returns at once.
  void wait(App& app, std::shared_ptr<Window> window, std::shared_ptr<Webview> shell);
  // The watch itself, on the calling thread, until the window is presented, the recovery is asked
  // for, the watch is no longer waiting, or the lock is poisoned.
  void watch(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell);
  // Watch thread: has the main thread present the window for the probed load. True when the watch
  // should stop (presented, or recovery asked for).
  bool present(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
               std::uint64_t generation, startup::Instant deadline);
  // Watch thread: has the main thread show the recovery; true when the watch should stop.
  bool recover(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
               startup::RecoveryMode mode, std::uint64_t generation, std::string_view reason);
  // Main thread: lays the recovery view over the window and shows it. True when it was shown (or the
  // application is ending because it could not be).
  bool show_recovery(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                     startup::RecoveryMode mode, std::uint64_t generation, std::string_view reason);

  // A load of the shell started; whether it is the app page. Counts only while waiting.
  void navigation_started(bool app_page);
  // The window is closing or gone, or the application is ending: nothing is shown any more.
  void closed();

  // A copy of the state; none when the lock is poisoned.
  std::optional<State> state() const;

 private:
  // Main thread: shows the window when the probed load is still current and presentable.
  bool presentation_step(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                         std::uint64_t generation, startup::Instant deadline);
  // True while the watch waits and, for a probed load, that load is the app page and still the
  // current one; then moves to `next` when given.
  bool leave_waiting(std::optional<std::uint64_t> probed, std::optional<Phase> next);

  std::shared_ptr<QuitGate> quit_gate_;
  std::shared_ptr<startup::Environment> environment_;
  mutable Guarded<State> state_;
};

// Called once after the window is shown; lets go of the handles.
void finish_boot(App& app, std::shared_ptr<Window> window, std::shared_ptr<Webview> shell);

}  // namespace qm::shell
