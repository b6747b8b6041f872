#pragma once
// Top-level windows.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a window tells its owner, on the main thread. `release` is called exactly once, after the
// last event (when the window is gone), and not at all when creation fails.
typedef struct qm_window_events {
  void* context;
  // The user (or qm_window_close) asks to close the window; true keeps it open.
  bool (*close_requested)(void* context);
  // The window has been destroyed; no event follows.
  void (*destroyed)(void* context);
  // The content size changed (logical points).
  void (*resized)(void* context, double width, double height);
  void (*release)(void* context);
  // The window's scale factor changed; may be NULL.
  void (*scale_changed)(void* context);
} qm_window_events;

// Creates a hidden window of the given content size with a minimum content size. 0 on failure.
qm_window qm_window_create(const char* title, double width, double height, double min_width,
                           double min_height, const qm_window_events* events);
void qm_window_show(qm_window window);
bool qm_window_is_visible(qm_window window);
// Asks to close the window, as the close button does (close_requested decides).
void qm_window_request_close(qm_window window);
// Destroys the window without asking.
void qm_window_destroy(qm_window window);

// Whether the window has the keyboard focus. False when the window is unknown.
bool qm_window_is_focused(qm_window window, bool* focused);

#ifdef __cplusplus
}
#endif
