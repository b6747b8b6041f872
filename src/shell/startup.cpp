#include "shell/startup.h"

#include <cstdio>
#include <string>

#include "shell/app.h"
#include "shell/configure.h"
#include "shell/quit_gate.h"

namespace qm::shell {

void Startup::wait(App& app, std::shared_ptr<Window> window, std::shared_ptr<Webview> shell) {
  app_ = &app;
  window_ = window;
  shell_ = shell;
}

void Startup::navigation_started(bool app_page) {
  state_.with([&](State& s) {
    if (s.phase != Phase::Waiting) return;
    ++s.generation;
    s.app_page = app_page;
  });
}

void Startup::load_finished() {
  if (app_ == nullptr) return;
  const auto window = window_.lock();
  const auto shell = shell_.lock();
  if (!window || !shell) return;
  const bool present = state_
                           .with([](State& s) {
                             if (s.phase != Phase::Waiting || !s.app_page) return false;
                             s.phase = Phase::Presented;
                             return true;
                           })
                           .value_or(false);
  if (!present) return;
  window->show();
  finish_boot(*app_, window, shell);
}

void Startup::closed() {
  state_.with([](State& s) { s.phase = Phase::Closed; });
}

bool Startup::show_recovery(App& app, const std::shared_ptr<Window>& window, const std::shared_ptr<Webview>&,
                            std::string_view reason) {
  const bool waiting = state_
                           .with([](State& s) {
                             if (s.phase != Phase::Waiting) return false;
                             s.phase = Phase::RecoveryShown;
                             return true;
                           })
                           .value_or(false);
  if (!waiting) return false;
  quit_gate_->mark_failed_startup();
  const std::string line = std::string(kBootFailedMarker) + std::string(reason) + ".\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (!window) {
    app.exit(1);
    return true;
  }
  window->show();
  return true;
}

std::optional<Startup::State> Startup::state() const {
  return state_.with([](State& s) { return s; });
}

}  // namespace qm::shell
