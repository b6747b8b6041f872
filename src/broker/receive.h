#pragma once
// Page request routing: every message the shell page posts ends here, on the main thread, and
// gets exactly one answer through `Reply::finish`, now or later from a waiter thread.
#include <chrono>
#include <string>
#include <string_view>

#include "contract/caller.h"
#include "shell/bridge.h"

namespace qm::broker {

inline constexpr std::string_view kClientFixtureRefused =
    "This Desktop action is unavailable for the Client fixture. (PROJECT_POLICY_ACTION)";
// Ours: the system refused a thread for the request.
inline constexpr std::string_view kThreadRefused = "The Desktop request could not be started.";

// How long a forwarded request waits for the service, by its exact channel name.
std::chrono::seconds answer_timeout(std::string_view channel);

// Every forwarded request speaks for the shell page's main frame in the main window.
contract::caller::HostCaller forwarded_caller();

// The native page bridge's callbacks, installed by the set-up step. The context is a heap-held
// `std::shared_ptr<shell::Bridge>`: the one reference the native bridge holds. `receive` routes one
// admitted page message on the main thread; `release` gives the reference back.
void receive(void* context, const char* page_url, const char* body_json, qm_reply_handle* reply);
void release(void* context);

}  // namespace qm::broker
