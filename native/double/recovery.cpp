// The in-memory presentation checks and recovery view.
#include "double/recovery.h"

#include "double/double.h"
#include "qm/app.h"
#include "qm/recovery.h"
#include "support/app_url.h"

namespace qm::platform_double {

// One instance serves every test; its fields are set by the test and cleared by reset.
Recovery& Recovery::get() {
  static Recovery recovery;
  return recovery;
}

}  // namespace qm::platform_double

using qm::platform_double::Platform;
using qm::platform_double::Recovery;

extern "C" {

// True only on the main thread, for a known window that is not yet visible and a known webview
// placed in that window.
bool qm_owns_unshown_shell(qm_window window, qm_webview webview) {
  Platform& p = Platform::get();
  const auto* w = p.window(window);
  const auto* v = p.webview(webview);
  return qm_app_on_main_thread() && w != nullptr && !w->visible && v != nullptr && v->window == window;
}

// Every call counts in preparations, refused or not. v is non-null here because ownership was
// checked. The shell must show the app page with positive width and height; a zero-width shell
// fails.
bool qm_prepare_shell_presentation(qm_window window, qm_webview shell) {
  Recovery& r = Recovery::get();
  ++r.preparations;
  if (!qm_owns_unshown_shell(window, shell) || r.loading || r.hidden.count(shell) != 0) return false;
  const auto* v = Platform::get().webview(shell);
  return v->url == qm::app_url::kPage && v->bounds.width > 0 && v->bounds.height > 0;
}

// Fails for a null reason, when the test refuses installs, or for a shell outside an unshown
// window. A second install for the same shell records a second view, but hidden holds the shell
// once.
bool qm_install_shell_startup_recovery(qm_window window, qm_webview shell, const char* reason) {
  Recovery& r = Recovery::get();
  if (reason == nullptr || r.refuse_install || !qm_owns_unshown_shell(window, shell)) return false;
  r.hidden.insert(shell);
  r.installed.push_back({window, shell, reason});
  return true;
}

}  // extern "C"
