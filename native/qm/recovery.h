#pragma once
// Presenting the hidden main window once its shell page is ready, and the native recovery view laid
// over it when the page never gets there. Main thread only: off it every function answers false.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// True when the window exists and is still hidden, and the webview is a child of that window's
// content, laid directly on it.
bool qm_owns_unshown_shell(qm_window window, qm_webview webview);

// True when the shell can be shown now: it is the window's unshown shell, it is not loading, its
// URL is exactly the app page "vremo://localhost/vremo.html", it is not hidden and it has an area.
// Lays the window's content out first, so the answer holds for the first frame shown.
bool qm_prepare_shell_presentation(qm_window window, qm_webview shell);

// Hides the shell webview and lays the recovery view (title, message, a Close button that asks the
// window to close as its close button does, and a hint) over the window's content. Writes
// "QM_VREMO_BOOT_FAILED: " and the reason to the system log. False (nothing changed) when the
// reason is NULL or the webview is not the window's unshown shell. Does not show the window.
bool qm_install_shell_startup_recovery(qm_window window, qm_webview shell, const char* reason);

#ifdef __cplusplus
}
#endif
