#pragma once
// The application and its main loop. Every other function of the surface is called on the main
// thread, except qm_app_post and qm_app_on_main_thread, which any thread may call.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Connects to the display. False when there is none; nothing else may be called then.
bool qm_app_init(void);

// The application's own identifier (the name of its desktop entry), by which the desktop matches
// its windows to the entry. Windows shown afterwards carry it where the display has such a
// notion: a Wayland window's application id (an X11 window keeps the program's name and class).
void qm_app_set_identifier(const char* identifier);

// True on the thread that called qm_app_init.
bool qm_app_on_main_thread(void);

// Queues `run(data)` on the main thread, after everything queued before it. When the loop will not
// run it any more, `drop(data)` is called instead (at once when refused, or at shutdown), so `data`
// is always given back exactly once. False when the post was refused (the loop has ended).
bool qm_app_post(qm_task run, qm_task drop, void* data);

// Queues `run(data)` on the main thread once `milliseconds` have passed, with the same promise as
// qm_app_post: `drop(data)` instead when the loop will not run it. Main thread.
bool qm_app_post_after(uint32_t milliseconds, qm_task run, qm_task drop, void* data);

// Runs the main loop on the calling (main) thread until qm_app_stop. Tasks still queued then are
// dropped; later posts are refused.
void qm_app_run(void);
void qm_app_stop(void);

// Called on the main thread when the process is asked to terminate (SIGINT, SIGTERM), so that
// the application leaves through its normal exit path. One handler; a later call replaces it.
void qm_app_on_terminate(qm_task handler, void* data);

#ifdef __cplusplus
}
#endif
