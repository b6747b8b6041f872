#pragma once
// What the service sends unasked: events, which may concern the native side and the shell page,
// and host-calls, which ask for one native operation and get exactly one host-reply.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broker/project_folder.h"
#include "capture/thumbnail.h"
#include "contract/broker.h"
#include "shell/service.h"
#include "support/callbacks.h"

namespace qm::sidecar {
class Sidecar;
}

namespace qm::broker {

// Any native operation the broker cannot carry out answers the project folder's sentence.
using project_folder::kNativeUnavailable;
using frame::thumbnail::kChooseWidth;
inline constexpr std::string_view kPickerUnavailable = "The project folder picker is unavailable.";

// One event or host-call from the service, on its reader thread, in arrival order.
void dispatch(const shell::DispatchContext& context, std::shared_ptr<sidecar::Sidecar> service,
              contract::broker::BrokerMessage message);

// The host-call half of `dispatch`.
void native_call(const shell::DispatchContext& context, std::shared_ptr<sidecar::Sidecar> service,
                 contract::broker::BrokerMessage::HostCall call);

// Writes success null or the failure from a short thread of its own, so that it may be called on
// the main thread without the main thread touching the pipe.
UnitCallback frame_reply(std::shared_ptr<sidecar::Sidecar> service, std::string id);
// Writes the value or the failure from a short thread of its own.
ValueCallback spawning_reply(std::shared_ptr<sidecar::Sidecar> service, std::string id);
// Writes the value or the failure on the thread that calls it.
ValueCallback direct_reply(std::shared_ptr<sidecar::Sidecar> service, std::string id);

// The folder chooser's answer for one host-call, handed through the chooser and consumed by one of
// the two functions below.
struct FolderReply {
  std::shared_ptr<sidecar::Sidecar> service;
  std::string id;
};
// The chooser closed: the chosen folder's path, or none (cancelled, no window, a sheet already open).
void folder_selected(FolderReply* reply, const char* path);
// The chooser could not be shown at all.
void folder_unavailable(FolderReply* reply);

// True for a JSON number written without sign, fraction or exponent that fits 64 unsigned bits.
bool is_unsigned_integer(const json::Value& value);

// "native:open-external": the URL to open as the parser serialises it, when it is an http or https
// URL with a host and without credentials.
std::optional<std::string> external_link(const json::Array& args);

}  // namespace qm::broker
