// Windows of the double: records a test can read and close.
#include "double/impl.h"
#include "qm/window.h"

using qm::platform_double::Platform;

extern "C" {

qm_window qm_window_create(const char* title, double width, double height, double min_width, double min_height,
                           const qm_window_events* events) {
  auto& m = Platform::get().impl();
  // Without events no window is made and 0 is answered; a null title becomes empty.
  if (events == nullptr) return 0;
  qm::platform_double::WindowRecord w;
  // Ids come from a counter in the platform record.
  w.id = m.next_window++;
  w.title = title ? title : "";
  w.width = width;
  w.height = height;
  w.min_width = min_width;
  w.min_height = min_height;
  w.events = *events;
  m.windows.emplace(w.id, w);
  return w.id;
}

void qm_window_show(qm_window window) {
  // Unknown ids are ignored here and read as not visible.
  if (auto* w = Platform::get().window(window)) w->visible = true;
}

bool qm_window_is_visible(qm_window window) {
  auto* w = Platform::get().window(window);
  return w != nullptr && w->visible;
}

// Closing and destroying are left to Platform.
void qm_window_request_close(qm_window window) { Platform::get().request_close(window); }

void qm_window_destroy(qm_window window) { Platform::get().destroy_window(window); }

}  // extern "C"
