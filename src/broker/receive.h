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
inline constexpr std::string_view kWalkUnavailable = "Walk recording is unavailable for this Desktop session.";

// How long a forwarded request waits for the service, by its exact channel name.
std::chrono::seconds answer_timeout(std::string_view channel);

// Every forwarded request speaks for the shell page's main frame in the main window.
contract::caller::HostCaller forwarded_caller();

// Routes one admitted page message (the `PageRouter` of the native bridge).
void receive(shell::Bridge& bridge, std::string_view page_url, std::string_view body, shell::Reply reply);

// Walk recording as the shell offers it without a walk store: asking whether it is available
// answers false, and any walk is refused.
Result<json::Value> walk_without_store(const json::Array& args);

}  // namespace qm::broker
