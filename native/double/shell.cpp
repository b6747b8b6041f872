// The shell page bridge of the double: a test posts page messages and reads their answers.
#include "common/page_bridge.h"
#include "double/impl.h"
#include "qm/app.h"
#include "qm/shell.h"

using qm::platform_double::Platform;

extern "C" {

// Fails for an unknown webview, a null request, a webview without a navigation hook or already
// bridged, when the test refuses bridges, or with null or empty scripts. release may be null. On
// success the shell background is set to black, which also reaches its window.
bool qm_install_shell(qm_webview webview, void* context, qm_shell_request request, qm_shell_release release,
                      const char* carrier_script, const char* page_script) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr || request == nullptr || w->hooks.navigation == nullptr || w->bridge || p.refuse_bridge ||
      carrier_script == nullptr || *carrier_script == '\0' || page_script == nullptr || *page_script == '\0') {
    return false;
  }
  w->bridge = true;
  w->bridge_context = context;
  w->request = request;
  w->release = release;
  qm_set_shell_background(webview, 0, 0, 0);
  return true;
}

// The outcome is worked out now from json and error, but the answer is written only when the
// posted task runs on the main thread. Each callback takes ownership of the completion and deletes
// the handle. The second callback frees them without settling the answer.
void qm_reply(qm_reply_handle* reply, const char* json, const char* error) {
  if (reply == nullptr) return;
  struct Completion {
    qm_reply_handle* handle;
    qm::page_bridge::ReplyOutcome outcome;
  };
  auto* c = new Completion{reply, qm::page_bridge::reply_outcome(json, error)};
  qm_app_post(
      [](void* raw) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(raw));
        done->handle->answer->settled = true;
        done->handle->answer->ok = done->outcome.ok;
        done->handle->answer->text = done->outcome.text;
        delete done->handle;
      },
      [](void* raw) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(raw));
        delete done->handle;
      },
      c);
}

// An unknown webview is ignored. The colour is stored on the webview and copied to its window when
// the window is known.
void qm_set_shell_background(qm_webview webview, uint8_t red, uint8_t green, uint8_t blue) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  if (w == nullptr) return;
  w->background = std::array<std::uint8_t, 3>{red, green, blue};
  if (auto* window = p.window(w->window)) window->background = w->background;
}

// On the main thread, for a webview in the given window, a point inside the bounds passes through
// unchanged. For example, (10, 20) in a 100 by 50 view gives CSS (10, 20), while x = 100 is
// refused. NaN fails the comparisons and is refused.
bool qm_shell_drop_css_point(qm_window window, qm_webview webview, double* css_x, double* css_y, double x, double y) {
  Platform& p = Platform::get();
  auto* w = p.webview(webview);
  auto* win = p.window(window);
  if (!qm_app_on_main_thread() || w == nullptr || win == nullptr || w->window != window || css_x == nullptr ||
      css_y == nullptr || !(x >= 0 && x < w->bounds.width && y >= 0 && y < w->bounds.height)) {
    return false;
  }
  *css_x = x;
  *css_y = y;
  return true;
}

}  // extern "C"
