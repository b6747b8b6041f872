// The agency icon backed by records.
#include "double/dock.h"

#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

// Built once and never destroyed. It registers its reset with Platform, so Platform::reset also
// clears the dock records.
Dock& Dock::get() {
  static Dock* dock = [] {
    auto* d = new Dock();
    Platform::get().also_reset([d] { d->reset(); });
    return d;
  }();
  return *dock;
}

// Assigning a fresh Dock also puts undecodable back to false.
void Dock::reset() { *this = Dock(); }

}  // namespace qm::platform_double

extern "C" {

bool qm_set_agency_dock_icon(qm_window window, const uint8_t* png, size_t length) {
  using qm::platform_double::Dock;
  Dock& d = Dock::get();
  Dock::Call call;
  call.window = window;
  if (png != nullptr) call.png = std::string(reinterpret_cast<const char*>(png), length);
  call.on_main_thread = qm_app_on_main_thread();
  d.calls.push_back(call);
  // A clear is recorded and succeeds even for an unknown window.
  if (png == nullptr) {
    d.icons.erase(window);
    return true;
  }
  // The call is recorded before this check, so a set on an unknown window still appears in calls
  // but fails.
  if (qm::platform_double::Platform::get().window(window) == nullptr) return false;
  if (d.undecodable) {
    d.icons.erase(window);
    return false;
  }
  d.icons[window] = *call.png;
  return true;
}

}  // extern "C"
