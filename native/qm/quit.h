#pragma once
// The quit guard: every request to terminate the application (its Quit command) is put to the core
// first, which may cancel it. Main thread only.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Asked at each terminate request; true cancels that request.
typedef bool (*qm_quit_request)(void* context);

// Installs the guard. True when installed: `release(context)` is then called exactly once, when the
// guard goes away with the application. False (nothing changed, the context still the caller's) off
// the main thread, for a NULL argument, or when a guard is already installed.
bool qm_install_quit_guard(void* context, qm_quit_request request, qm_task release);

// The application's terminate request, as its Quit command makes it: asks the guard and, unless it
// cancels, runs the terminate handler of qm_app_on_terminate. True when the request went ahead.
// Without a guard the request goes ahead; a guard that has lost its context cancels every request.
bool qm_app_request_terminate(void);

#ifdef __cplusplus
}
#endif
