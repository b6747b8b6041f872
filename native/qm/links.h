#pragma once
// Application links ("quillmere:...") that the desktop opens with the application. The application
// takes no command-line argument, so links arrive over the session bus: the application owns its
// identifier as a bus name and the desktop calls its Open method (org.freedesktop.Application or
// org.gtk.Application), also when the bus starts it for that call.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives one list of links, in the order the desktop gave them, on the main thread.
typedef void (*qm_links_opened)(void* context, const char* const* urls, size_t count);

// Sets the receiver of opened links. The first call with a receiver also registers the application
// on the session bus under `application_id`; later calls only change the receiver, and NULL stops
// the delivery (links that arrive then are dropped). False when no link can reach this process: no
// session bus, an identifier the bus does not accept, or another running instance holds the name.
bool qm_app_receive_links(const char* application_id, qm_links_opened opened, void* context);

#ifdef __cplusplus
}
#endif
