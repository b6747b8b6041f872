// The fullscreen platform layer backed by records.
#include "double/fullscreen.h"

#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

FullscreenDouble& FullscreenDouble::get() {
  static FullscreenDouble* f = [] {
    auto* made = new FullscreenDouble();
    Platform::get().also_reset([made] { made->reset(); });
    return made;
  }();
  return *f;
}

// The double is wiped by assigning a fresh one. Any observer the core has already ended is deleted
// here. An observer still held by the core is only marked, so that its later end call deletes it
// instead of touching freed memory.
void FullscreenDouble::reset() {
  // An observer whose owner still holds it stays until the owner gives it back.
  for (qm_fullscreen_observer* o : observers) {
    // Being given back means qm_end_fullscreen_observation already ran for this observer, so
    // nothing refers to it any more.
    if (o->given_back) {
      delete o;
    } else {
      o->orphaned = true;
    }
  }
  *this = FullscreenDouble();
}

// The list is walked from newest to oldest. With A (stopped) and then B (running) pushed, B
// answers. With both stopped the answer is null.
qm_fullscreen_observer* FullscreenDouble::running() const {
  for (auto it = observers.rbegin(); it != observers.rend(); ++it) {
    if (!(*it)->stopped) return *it;
  }
  return nullptr;
}

bool FullscreenDouble::press(std::uint32_t code) {
  qm_fullscreen_observer* o = running();
  // With no running observer a key counts as unhandled; otherwise the observer's key callback
  // decides.
  return o != nullptr && o->key(o->context, code);
}

void FullscreenDouble::page_changed(const char* url) {
  if (qm_fullscreen_observer* o = running()) o->route(o->context, url);
}

namespace {

// A second stop returns at the flag, so "end" and the release count are recorded once per
// observer. The context is cleared before release runs, so a stopped observer never hands it to
// key or route again.
void stop(qm_fullscreen_observer* o) {
  if (o->stopped) return;
  o->stopped = true;
  void* context = o->context;
  o->context = nullptr;
  FullscreenDouble::get().calls.push_back("end");
  ++FullscreenDouble::get().releases;
  o->release(context);
}

bool known(qm_window window) { return Platform::get().window(window) != nullptr; }

}  // namespace

}  // namespace qm::platform_double

using qm::platform_double::FullscreenDouble;

extern "C" {

bool qm_fullscreen_window(qm_window window, qm_fullscreen_window_state* out) {
  FullscreenDouble& f = FullscreenDouble::get();
  // Reading fails when the test left the window record empty, as well as off the main thread or
  // for an unknown window.
  if (!qm_app_on_main_thread() || out == nullptr || !qm::platform_double::known(window) || !f.window) return false;
  *out = *f.window;
  return true;
}

bool qm_restore_fullscreen_window(qm_window window, const qm_fullscreen_window_state* saved) {
  FullscreenDouble& f = FullscreenDouble::get();
  f.calls.push_back("restore");
  // "restore" is recorded even when refused. Only a saved frame that was neither fullscreen nor
  // simple goes back, onto a window in the same state on the same screen.
  if (!qm_app_on_main_thread() || saved == nullptr || saved->full_screen || saved->simple) return false;
  if (!qm::platform_double::known(window) || !f.window || f.window->full_screen || f.window->simple ||
      f.window->screen != saved->screen) {
    return false;
  }
  // With restore_drifts the frame stays put, so the comparison below answers false unless the
  // window already matched the saved frame.
  if (!f.restore_drifts) {
    f.window->x = saved->x;
    f.window->y = saved->y;
    f.window->width = saved->width;
    f.window->height = saved->height;
  }
  return f.window->x == saved->x && f.window->y == saved->y && f.window->width == saved->width &&
         f.window->height == saved->height;
}

bool qm_window_simple_fullscreen(qm_window window, bool on) {
  FullscreenDouble& f = FullscreenDouble::get();
  f.calls.push_back(on ? "on" : "off");
  if (!qm_app_on_main_thread() || !qm::platform_double::known(window) || f.switch_refused) return false;
  // Both cases answer success but leave the window record unchanged.
  if (f.switch_ignored || !f.window) return true;
  // Switching on saves the current frame and takes the monitor's frame, keeping only the window's
  // owns_input. Switching on while already simple, or off while not simple, changes nothing.
  if (on && !f.window->simple) {
    f.before_switch = f.window;
    qm_fullscreen_window_state filled = f.monitor;
    filled.owns_input = f.window->owns_input;
    f.window = filled;
  } else if (!on && f.window->simple) {
    // The window manager puts the window back where it was before; the core restores the frame
    // itself where it is not.
    f.window = f.before_switch.value_or(*f.window);
    // With no saved frame the current simple frame is kept, so the flag must be cleared here.
    f.window->simple = false;
  }
  return true;
}

qm_fullscreen_observer* qm_observe_fullscreen(qm_window window, qm_webview shell, qm_webview preview, void* context,
                                              qm_fullscreen_key key, qm_fullscreen_route route, qm_task release) {
  FullscreenDouble& f = FullscreenDouble::get();
  f.calls.push_back("observe");
  // shell and preview must differ and every callback is required. A refused observer is still
  // recorded as an "observe" call.
  if (!qm_app_on_main_thread() || shell == preview || context == nullptr || key == nullptr || route == nullptr ||
      release == nullptr || f.refuse_observer || !qm::platform_double::known(window)) {
    return nullptr;
  }
  auto* o = new qm_fullscreen_observer{window, shell, preview, context, key, route, release};
  f.observers.push_back(o);
  return o;
}

void qm_end_fullscreen_observation(qm_fullscreen_observer* observer) {
  if (observer == nullptr) return;
  // Off the main thread the stop waits for the main loop, as on the platform.
  if (!qm_app_on_main_thread()) {
    (void)qm_app_post(
        [](void* raw) {
          // This runs later on the main loop. If a reset orphaned the observer in between, it is
          // deleted here, after its stop.
          auto* o = static_cast<qm_fullscreen_observer*>(raw);
          qm::platform_double::stop(o);
          o->given_back = true;
          if (o->orphaned) delete o;
        },
        nullptr, observer);
    return;
  }
  qm::platform_double::stop(observer);
  observer->given_back = true;
  // An observer that is not orphaned stays in observers until the next reset deletes it.
  if (observer->orphaned) delete observer;
}

bool qm_focus_fullscreen_shell(qm_window window, qm_webview shell) {
  FullscreenDouble& f = FullscreenDouble::get();
  f.calls.push_back("focus");
  return qm_app_on_main_thread() && shell != 0 && qm::platform_double::known(window) && !f.refuse_focus;
}

}  // extern "C"
