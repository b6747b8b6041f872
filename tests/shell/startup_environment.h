#pragma once
// The start-up watch's world in unit tests: time moves only when the watch pauses or waits in
// vain, the watch runs on the test's thread when the test says so, and the "main thread" is the
// double's queue of posted work, which runs while the watch waits for an answer.
#include <algorithm>
#include <functional>
#include <vector>

#include "double/double.h"
#include "shell/startup.h"

namespace qm::shell::testing_support {

class FakeStartupEnvironment final : public startup::Environment {
 public:
  startup::Instant now() override { return now_; }
  void pause(startup::Clock::duration length) override {
    now_ += length;
    if (on_pause) on_pause();
  }
  void wait(startup::Waitable& answer, startup::Instant deadline) override {
    if (main_thread_runs) {
      platform_double::Platform::get().run_posted();
      if (page) page();
      platform_double::Platform::get().run_posted();
    }
    if (!answer.ready()) now_ = std::max(now_, deadline);
  }
  bool spawn(std::function<void()> watch) override {
    watches.push_back(std::move(watch));
    return true;
  }
  void exit_process(int status) override { exits.push_back(status); }

  // Runs the watch the application started, to its end.
  void run_watch() {
    ASSERT_EQ(watches.size(), 1u);
    const auto watch = std::move(watches.front());
    watches.clear();
    watch();
  }
  startup::Clock::duration elapsed() const { return now_ - startup::Instant{}; }

  // Plays the page: called while the watch waits for an answer.
  std::function<void()> page;
  // Called after every pause of the watch.
  std::function<void()> on_pause;
  // False: nothing posted runs while the watch waits (a main thread that does not answer).
  bool main_thread_runs = true;
  std::vector<std::function<void()>> watches;
  std::vector<int> exits;

 private:
  startup::Instant now_{};
};

}  // namespace qm::shell::testing_support
