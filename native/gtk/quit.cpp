// The quit guard of the application's terminate requests.
#include "internal.h"
#include "qm/app.h"
#include "qm/quit.h"

namespace qm::gtk {
namespace {

// The guard lives as long as the application, and gives its context back as the process ends.
struct QuitGuard {
  bool installed = false;
  void* context = nullptr;
  qm_quit_request request = nullptr;
  qm_task release = nullptr;

  ~QuitGuard() {
    if (context != nullptr && release != nullptr) release(context);
  }
};

QuitGuard g_guard;

}  // namespace
}  // namespace qm::gtk

extern "C" {

bool qm_install_quit_guard(void* context, qm_quit_request request, qm_task release) {
  qm::gtk::QuitGuard& guard = qm::gtk::g_guard;
  if (!qm_app_on_main_thread() || context == nullptr || request == nullptr || release == nullptr || guard.installed) {
    return false;
  }
  guard.installed = true;
  guard.context = context;
  guard.request = request;
  guard.release = release;
  return true;
}

bool qm_app_request_terminate(void) {
  const qm::gtk::QuitGuard& guard = qm::gtk::g_guard;
  if (!qm_app_on_main_thread()) return false;
  if (guard.installed && (guard.context == nullptr || guard.request(guard.context))) return false;
  qm::gtk::run_terminate_handler();
  return true;
}

}  // extern "C"
