#pragma once
// Threads: the one way the application starts them, so that a system that refuses a thread is
// always noticed by the caller, and the one way the application ends when a thread it cannot do
// without is refused.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace qm {

// The line written, and the status the process ends with, when a thread it needs is refused.
inline constexpr std::string_view kThreadRefusedLine = "failed to spawn thread\n";
inline constexpr int kThreadRefusedStatus = 101;

namespace threads_testing {
// Set by tests only: every thread start is then refused, as by a system out of threads.
inline std::atomic<bool> refuse_all{false};
}  // namespace threads_testing

// Runs `task` (with `args`) on a new thread; none when the system refused the thread, and the task
// has then not run.
template <class Task, class... Args>
[[nodiscard]] std::optional<std::thread> start_thread(Task&& task, Args&&... args) {
  if (threads_testing::refuse_all.load()) return std::nullopt;
  try {
    return std::thread(std::forward<Task>(task), std::forward<Args>(args)...);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Runs `task` (with `args`) on a new detached thread. False when the system refused the thread;
// the task has then not run, and the caller answers for it.
template <class Task, class... Args>
[[nodiscard]] bool start_detached(Task&& task, Args&&... args) {
  auto thread = start_thread(std::forward<Task>(task), std::forward<Args>(args)...);
  if (!thread) return false;
  thread->detach();
  return true;
}

// Ends the process for a thread it could not do without: the line on standard error, then the
// status, without running the destructors of objects other threads may still use.
[[noreturn]] inline void end_for_refused_thread() {
  std::fwrite(kThreadRefusedLine.data(), 1, kThreadRefusedLine.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kThreadRefusedStatus);
}

}  // namespace qm
