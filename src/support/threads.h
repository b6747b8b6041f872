#pragma once
// Short-lived threads that nothing joins: the one way the application starts them, so that a
// system that refuses a thread is always noticed by the caller.
#include <system_error>
#include <thread>
#include <utility>

namespace qm {

// Runs `task` (with `args`) on a new detached thread. False when the system refused the thread;
// the task has then not run, and the caller answers for it.
template <class Task, class... Args>
[[nodiscard]] bool start_detached(Task&& task, Args&&... args) {
  try {
    std::thread(std::forward<Task>(task), std::forward<Args>(args)...).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace qm
