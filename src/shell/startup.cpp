/*
 * Runs the start-up watch: a detached thread polls the shell's state and, through posts to the
 * main thread, has the probe evaluated and then either the window presented or the recovery view
 * shown. The locked State holds the phase and a generation that navigation_started bumps per load,
 * so main-thread steps act only while the phase is Waiting and a probed load is still current.
 * Each posted step answers through its own Slot, which the watch thread waits on with a limit; no
 * answer counts as a failure.
 */
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "qm/recovery.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/quit_gate.h"
#include "support/threads.h"

namespace qm::shell {
namespace startup {
namespace {

class SystemEnvironment final : public Environment {
 public:
  Instant now() override { return Clock::now(); }
  void pause(Clock::duration length) override { std::this_thread::sleep_for(length); }
  void wait(Waitable& answer, Instant deadline) override { answer.wait_until(deadline); }
  bool spawn(std::function<void()> watch) override {
    return start_detached(std::move(watch));
  }
  // The event loop has already ended when this is reached, so the main thread may be leaving the
  // process itself: nothing here may run the process's destructors a second time.
  void exit_process(int status) override {
    // _Exit runs no atexit handlers or static destructors and flushes no streams, so stderr is
    // flushed by hand first.
    std::fflush(stderr);
    std::_Exit(status);
  }
};

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// What an evaluation of the probe came to.
struct ProbeAnswer {
  bool requested = true;         // false: the webview would not evaluate it
  std::optional<std::string> json;  // none when the script failed
};

}  // namespace

std::shared_ptr<Environment> system_environment() {
  static const auto environment = std::make_shared<SystemEnvironment>();
  return environment;
}

}  // namespace startup

using startup::Instant;
using startup::RecoveryMode;

Startup::Startup(std::shared_ptr<QuitGate> quit_gate, std::shared_ptr<startup::Environment> environment)
    : quit_gate_(std::move(quit_gate)), environment_(std::move(environment)) {}

void Startup::wait(App& app, std::shared_ptr<Window> window, std::shared_ptr<Webview> shell) {
  // The application outlives every task posted to its loop; the watch thread itself never uses it.
  const bool spawned = environment_->spawn([self = shared_from_this(), &app, window, shell] {
    self->watch(app, window, shell);
  });
  if (!spawned) {
    startup::write_stderr(kSpawnFailedLine);
    environment_->exit_process(kPanicStatus);
  }
}

void Startup::watch(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell) {
  startup::Environment& env = *environment_;
  const Instant deadline = env.now() + startup::kWatchDeadline;
  for (;;) {
    const std::optional<State> seen = state();
    if (!seen || seen->phase != Phase::Waiting) return;
    if (env.now() >= deadline) {
      recover(app, window, shell, RecoveryMode::Any, seen->generation, kShellCommitTimedOut);
      return;
    }
    if (!seen->app_page) {
      env.pause(startup::kPollPause);
      continue;
    }
    // A fresh slot per probe, so a late answer to an earlier probe cannot be taken for this one.
    auto answer = std::make_shared<startup::Slot<startup::ProbeAnswer>>();
    const bool posted = App::post([shell, answer] {
      const bool asked = shell->evaluate(startup::kProbeScript,
                                         [answer](std::optional<std::string> json, std::optional<std::string>) {
                                           answer->put(startup::ProbeAnswer{true, std::move(json)});
                                         });
      if (!asked) answer->put(startup::ProbeAnswer{false, std::nullopt});
    });
    if (!posted) {
      recover(app, window, shell, RecoveryMode::Any, seen->generation, kShellObservationFailed);
      return;
    }
    // If no answer arrives by the deadline, take is empty, and after the pause the deadline check
    // recovers with the timeout reason.
    env.wait(*answer, deadline);
    if (const auto got = answer->take()) {
      if (!got->requested) {
        recover(app, window, shell, RecoveryMode::Any, seen->generation, kShellObservationFailed);
        return;
      }
      if (got->json == startup::kProbeFailed) {
        // In RendererFailed mode recover answers false when the probed load is no longer current,
        // and the watch goes on with the newer load.
        if (recover(app, window, shell, RecoveryMode::RendererFailed, seen->generation, kShellRendererFailed)) return;
      } else if (got->json == startup::kProbeCommitted) {
        if (present(app, window, shell, seen->generation, deadline)) return;
      }
    }
    env.pause(startup::kPollPause);
  }
}

bool Startup::present(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                      std::uint64_t generation, Instant deadline) {
  auto answer = std::make_shared<startup::Slot<bool>>();
  const bool posted = App::post([self = shared_from_this(), &app, window, shell, generation, deadline, answer] {
    answer->put(self->presentation_step(app, window, shell, generation, deadline));
  });
  if (!posted) {
    recover(app, window, shell, RecoveryMode::Any, generation, kWindowPresentationFailed);
    return true;
  }
  environment_->wait(*answer, deadline);
  const std::optional<bool> presented = answer->take();
  if (!presented) {
    recover(app, window, shell, RecoveryMode::Any, generation, kWindowPresentationTimedOut);
    return true;
  }
  return *presented;
}

bool Startup::presentation_step(App& app, const std::shared_ptr<Window>& window,
                                const std::shared_ptr<Webview>& shell, std::uint64_t generation, Instant deadline) {
  // Nothing is laid out after the deadline, or once the state has left Waiting or the probed load
  // was replaced.
  if (environment_->now() >= deadline || !leave_waiting(generation, std::nullopt)) return false;
  if (!qm_prepare_shell_presentation(window->id(), shell->id())) return false;
  // Laying the shell out ran the page's code: another load may have started meanwhile.
  if (environment_->now() >= deadline || !leave_waiting(generation, Phase::Presented)) return false;
  // The phase is already Presented before the window shows, so a later recovery request finds the
  // watch no longer waiting.
  window->show();
  if (!window->visible()) {
    startup::write_stderr(kPresentFailedLine);
    app.exit(1);
    return true;
  }
  finish_boot(app, window, shell);
  return true;
}

bool Startup::recover(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                      RecoveryMode mode, std::uint64_t generation, std::string_view reason) {
  auto answer = std::make_shared<startup::Slot<bool>>();
  const bool posted = App::post([self = shared_from_this(), &app, window, shell, mode, generation,
                                  reason = std::string(reason), answer] {
    answer->put(self->show_recovery(app, window, shell, mode, generation, reason));
  });
  if (!posted) {
    // The loop takes no more posts: if still waiting, nothing else will show the window, so the
    // process ends from this thread; a poisoned lock counts as not waiting.
    const bool waiting = state_.with([](State& s) { return s.phase == Phase::Waiting; }).value_or(false);
    if (waiting) {
      startup::write_stderr(kRecoveryFailedLine);
      environment_->exit_process(1);
    }
    return true;
  }
  // Counted from now, as the watch deadline may already have passed when recovery is asked for.
  environment_->wait(*answer, environment_->now() + startup::kRecoveryAnswerLimit);
  if (const std::optional<bool> shown = answer->take()) return *shown;
  // No answer within 1 s: Any mode stops the watch anyway, while RendererFailed mode lets it poll
  // again.
  return mode == RecoveryMode::Any;
}

bool Startup::show_recovery(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>& shell,
                            RecoveryMode mode, std::uint64_t generation, std::string_view reason) {
  const bool renderer_failed = mode == RecoveryMode::RendererFailed;
  if (renderer_failed && !qm_prepare_shell_presentation(window->id(), shell->id())) return false;
  // Any mode passes no generation, so only the phase must still be Waiting; a renderer failure
  // also needs the probed load to be current.
  if (!leave_waiting(renderer_failed ? std::optional(generation) : std::nullopt, Phase::RecoveryShown)) return false;
  quit_gate_->mark_failed_startup();
  const std::string text(reason);
  const bool installed = qm_install_shell_startup_recovery(window->id(), shell->id(), text.c_str());
  // Written whether or not the view could be installed, e.g. "QM_VREMO_BOOT_FAILED: shell commit
  // timed out." followed by a newline.
  startup::write_stderr(std::string(kBootFailedMarker) + text + ".\n");
  if (installed) {
    window->show();
    if (window->visible()) return true;
  }
  // The view could not be installed or shown: the application exits with status 1, and true still
  // stops the watch.
  app.exit(1);
  return true;
}

void Startup::navigation_started(bool app_page) {
  state_.with([&](State& s) {
    if (s.phase != Phase::Waiting) return;
    // A reload while waiting makes earlier probes stale: a probe of generation 3 answered after
    // the bump to 4 fails leave_waiting.
    ++s.generation;
    s.app_page = app_page;
  });
}

void Startup::closed() {
  // Closed is not Waiting: the watch loop returns at its next check, and pending present or
  // recovery steps refuse.
  state_.with([](State& s) { s.phase = Phase::Closed; });
}

bool Startup::leave_waiting(std::optional<std::uint64_t> probed, std::optional<Phase> next) {
  return state_
      .with([&](State& s) {
        if (s.phase != Phase::Waiting) return false;
        if (probed && (!s.app_page || s.generation != *probed)) return false;
        if (next) s.phase = *next;
        return true;
      })
      .value_or(false);
}

std::optional<Startup::State> Startup::state() const {
  return state_.with([](State& s) { return s; });
}

void finish_boot(App&, std::shared_ptr<Window>, std::shared_ptr<Webview>) {}

}  // namespace qm::shell
