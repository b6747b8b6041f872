#pragma once
// The double of the fullscreen platform layer (qm/fullscreen.h): the main window's presentation as
// a record a test sets, a fullscreen switch that moves it to the monitor and back, and observers a
// test drives with keys and page changes. Forgets everything with Platform::reset.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/fullscreen.h"

struct qm_fullscreen_observer {
  qm_window window = 0;
  qm_webview shell = 0, preview = 0;
  void* context = nullptr;
  qm_fullscreen_key key = nullptr;
  qm_fullscreen_route route = nullptr;
  qm_task release = nullptr;
  bool stopped = false;
  bool given_back = false;  // the caller's reference came back
  bool orphaned = false;    // forgotten by a reset while its owner still held it
};

namespace qm::platform_double {

class FullscreenDouble {
 public:
  static FullscreenDouble& get();
  void reset();

  // --- what the platform answers ---
  // The window as read; none: it cannot be read.
  std::optional<qm_fullscreen_window_state> window = qm_fullscreen_window_state{100, 80, 600, 400, 1, false, false, true};
  // The monitor the switch fills.
  qm_fullscreen_window_state monitor{0, 0, 1280, 800, 1, false, true, true};
  bool switch_refused = false;    // the switch answers false
  bool switch_ignored = false;    // the switch answers true but the window stays as it was
  bool refuse_observer = false;   // qm_observe_fullscreen answers NULL
  bool refuse_focus = false;      // qm_focus_fullscreen_shell answers false
  bool restore_drifts = false;    // a restore leaves the window elsewhere
  // What the window's switch set aside, put back when switched off.
  std::optional<qm_fullscreen_window_state> before_switch;

  // --- what the core asked ---
  std::vector<std::string> calls;  // "on", "off", "observe", "focus", "restore", "end"
  std::vector<qm_fullscreen_observer*> observers;  // every observer made, in order (kept until reset)
  unsigned releases = 0;  // release callbacks called

  // The newest observer that has not stopped.
  qm_fullscreen_observer* running() const;
  // A key on the running observer, as the key monitor would deliver it; whether the core handled it.
  bool press(std::uint32_t code);
  // A page change of the running observer's preview, as the coalesced delivery hands it over.
  void page_changed(const char* url);
};

}  // namespace qm::platform_double
