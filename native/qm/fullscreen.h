#pragma once
// The platform side of the preview fullscreen: the main window's presentation read into a plain
// record and its exact frame put back, the window's own fullscreen switch, and an observer that
// turns Escape and Tab into calls of the core and reports every page change of the preview while
// a fullscreen lasts. Main thread only (a call elsewhere refuses), except
// qm_end_fullscreen_observation, which any thread may call.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The key codes the observer hands the core.
#define QM_FULLSCREEN_KEY_TAB 48u
#define QM_FULLSCREEN_KEY_ESCAPE 53u

// The longest preview URL the observer delivers; a longer one is delivered as NULL.
#define QM_FULLSCREEN_URL_LIMIT 4096u

// The main window's presentation.
typedef struct qm_fullscreen_window_state {
  double x, y, width, height;  // the window's frame on the screen, in points; finite, not empty. A
                               // Wayland client is never told its position: there the origin is 0,0
  uint32_t screen;             // the number of the monitor it is on, never 0
  bool full_screen;            // the window is in the toolkit's own full screen (not the preview's)
  bool simple;                 // the preview's fullscreen: frame equals the monitor, switched on here
  bool owns_input;             // the window is shown, not minimised, opaque and has the keyboard focus
} qm_fullscreen_window_state;

// Fills the record from the window. False when the window is unknown or has no monitor, or its
// frame is empty or not finite.
bool qm_fullscreen_window(qm_window window, qm_fullscreen_window_state* out);

// Puts the saved frame back (only when neither the saved record nor the window is in either
// fullscreen, and the window is still on the saved monitor; on Wayland its size alone) and waits
// for the window manager to carry it out; true when the frame equals the saved one afterwards.
bool qm_restore_fullscreen_window(qm_window window, const qm_fullscreen_window_state* saved);

// The window's preview fullscreen switch; returns once the window manager has carried it out (or
// a deadline passed). Switching off also withdraws a switch on that has not been carried out yet.
// False for an unknown window, and for one destroyed while it waited (a close let through then).
bool qm_window_simple_fullscreen(qm_window window, bool on);

typedef struct qm_fullscreen_observer qm_fullscreen_observer;

// True when the key was handled (and the key event is then consumed).
typedef bool (*qm_fullscreen_key)(void* context, uint32_t key_code);
// A page change of the preview: its URL as NUL-terminated UTF-8, or NULL when it is too long.
typedef void (*qm_fullscreen_route)(void* context, const char* url);

// Starts observing keys on the window and the preview's URL. NULL (the context stays the caller's)
// unless the two webviews differ and both lie in the window, the preview is not loading and the
// window owns input. The observer calls release(context) exactly once, when it stops.
qm_fullscreen_observer* qm_observe_fullscreen(qm_window window, qm_webview shell, qm_webview preview, void* context,
                                              qm_fullscreen_key key, qm_fullscreen_route route, qm_task release);

// Stops the observer and gives back the caller's reference; NULL does nothing. Any thread: off the
// main thread the stop is queued there.
void qm_end_fullscreen_observation(qm_fullscreen_observer* observer);

// Gives the keyboard focus to the shell webview; true when it has it.
bool qm_focus_fullscreen_shell(qm_window window, qm_webview shell);

#ifdef __cplusplus
}
#endif
