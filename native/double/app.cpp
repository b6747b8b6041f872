// The application loop of the double: posted tasks run when a test says so, on the thread that
// initialised it.
#include "double/impl.h"
#include "qm/app.h"

using qm::platform_double::Platform;

extern "C" {

bool qm_app_init(void) {
  Platform::get().impl().main_thread = std::this_thread::get_id();
  return Platform::get().display;
}

// The double's windows are shown on no display: there is no application id to carry.
void qm_app_set_identifier(const char*) {}

bool qm_app_on_main_thread(void) { return std::this_thread::get_id() == Platform::get().impl().main_thread; }

bool qm_app_post(qm_task run, qm_task drop, void* data) {
  Platform& p = Platform::get();
  {
    std::lock_guard lock(p.impl().posts_mutex);
    if (!p.refuse_posts && !p.stopped()) {
      p.impl().posts.push_back({run, drop, data});
      return true;
    }
  }
  if (drop) drop(data);
  return false;
}

void qm_app_run(void) {
  Platform& p = Platform::get();
  // Without a real loop, running means working off what is queued until the application stops or
  // nothing is left to do.
  while (!p.stopped()) {
    qm::platform_double::Posted next{};
    {
      std::lock_guard lock(p.impl().posts_mutex);
      if (p.impl().posts.empty()) break;
      next = p.impl().posts.front();
      p.impl().posts.pop_front();
    }
    next.run(next.data);
  }
}

void qm_app_stop(void) { Platform::get().mark_stopped(); }

void qm_app_on_terminate(qm_task handler, void* data) {
  Platform::get().impl().terminate = handler;
  Platform::get().impl().terminate_data = data;
}

}  // extern "C"
