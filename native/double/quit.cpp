// The in-memory quit guard.
#include "double/quit.h"

#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

// The guard is a function-local static, so its destructor runs at process exit and gives back any
// guard still installed.
QuitGuard& QuitGuard::get() {
  static QuitGuard guard;
  return guard;
}

// Every field is cleared before release runs. A release that installs a new guard, or calls reset
// again, therefore finds the guard empty, and its work is not undone afterwards.
void QuitGuard::reset() {
  void* given = context;
  const qm_task give_back = release;
  context = nullptr;
  request = nullptr;
  release = nullptr;
  refuse = false;
  if (given != nullptr && give_back != nullptr) give_back(given);
}

}  // namespace qm::platform_double

using qm::platform_double::QuitGuard;

extern "C" {

// Fails off the main thread, with any null argument, or while refuse is set. Otherwise reset gives
// the earlier guard back before the new one is stored.
bool qm_install_quit_guard(void* context, qm_quit_request request, qm_task release) {
  QuitGuard& guard = QuitGuard::get();
  if (!qm_app_on_main_thread() || context == nullptr || request == nullptr || release == nullptr || guard.refuse) {
    return false;
  }
  guard.reset();
  guard.context = context;
  guard.request = request;
  guard.release = release;
  return true;
}

// An installed guard whose request returns true keeps the application running. Without a guard, or
// when it agrees, the double terminates.
bool qm_app_request_terminate(void) {
  const QuitGuard& guard = QuitGuard::get();
  if (!qm_app_on_main_thread()) return false;
  if (guard.installed() && guard.request(guard.context)) return false;
  qm::platform_double::Platform::get().terminate();
  return true;
}

}  // extern "C"
