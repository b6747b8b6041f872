#pragma once
// The local Desktop service as the application runs it: the service process of the sidecar, its
// events and host-calls handed to the dispatcher, and the shell told when it stops unexpectedly.
#include "shell/service.h"
#include "sidecar/sidecar.h"

namespace qm::broker {

// Starts the bundled service from the resource directory for the profile.
shell::ServiceStarter sidecar_service(sidecar::StopTimes times = {});

// What happens once the service has stopped unexpectedly: the custom Dock icon goes, open preview
// Play and fullscreen windows close, and a subscribed page hears "desktop:diagnostics:changed".
void service_disconnected(const shell::DisconnectHook& hook, const json::Value& incident);

}  // namespace qm::broker
