#pragma once
// The client side of one request to the local Desktop service: its id, its pending entry, the
// write, the wait for the answer and the cancel once the wait runs out. Callers route; this file
// talks to the service.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "contract/caller.h"
#include "sidecar/reply_slot.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::sidecar {

class Sidecar;

inline constexpr std::string_view kServiceBusy = "The local Desktop service is busy.";
inline constexpr std::string_view kServiceSilent = "The local Desktop service did not answer the request.";
inline constexpr std::string_view kBinaryRefused = "This shell request cannot accept binary attachments yet.";

// Requests sent to the service and not yet answered, at most; the next one is refused as busy.
inline constexpr std::size_t kPendingLimit = 64;

// "page-<n>": the id of the n-th request of the run.
std::string request_id(std::uint64_t number);

// Waits for the service's answer to a request for at most the given time.
using AnswerWait = std::function<ReplyReceiver::Received(ReplyReceiver&, std::chrono::seconds limit)>;

// Sends an invoke of `channel` for `caller` and waits for its answer for at most `limit` (through
// `wait` when given, else on the clock); the value of a success, or the sentence the page gets. A
// wait that runs out cancels the request at the service. Blocks: never on the main thread.
Result<json::Value> request(const std::shared_ptr<Sidecar>& service, const AnswerWait& wait, const std::string& channel,
                            json::Array args, contract::caller::HostCaller caller, std::chrono::seconds limit);

}  // namespace qm::sidecar
