/*
 * Sends one invoke to the service and waits for its answer. The request's sender is registered
 * under its id in the pending map, then the frame is written, then the receiver is waited on, so
 * the sender is pending by the time an answer can come. Each outcome becomes a JSON value or a
 * failure sentence for the page.
 */
#include "sidecar/client.h"

#include <optional>
#include <utility>
#include <variant>

#include "contract/broker.h"
#include "sidecar/recovery.h"
#include "sidecar/sidecar.h"
#include "support/guarded.h"

namespace qm::sidecar {

using contract::broker::BrokerMessage;
using contract::broker::BrokerResult;

std::string request_id(std::uint64_t number) { return "page-" + std::to_string(number); }

Result<json::Value> request(const std::shared_ptr<Sidecar>& service, const AnswerWait& wait, const std::string& channel,
                            json::Array args, contract::caller::HostCaller caller, std::chrono::seconds limit) {
  const std::string id = request_id(service->next_request_number());
  // Not a structured binding: clang 14 (the fuzz build) cannot capture one in the lambda below.
  auto slot = reply_slot();
  ReplySender& sender = slot.first;
  ReplyReceiver& receiver = slot.second;
  std::optional<std::string> refused;
  // The running check, the limit check and the insert share one hold of the pending lock: with 64
  // entries pending, the 65th request is refused as busy.
  const auto inserted = service->pending().with([&](PendingRequests& map) {
    if (service->state() != Sidecar::State::Running) {
      refused = std::string(recovery::kStoppedReopen);
    } else if (map.size() >= kPendingLimit) {
      refused = std::string(kServiceBusy);
    } else {
      map.emplace(id, std::move(sender));
    }
  });
  // An empty answer from with means the lock was poisoned and nothing was inserted.
  if (!inserted) return fail(std::string(kPoisonedLock));
  if (refused) return fail(std::move(*refused));

  BrokerMessage::Invoke invoke;
  invoke.id = id;
  invoke.channel = channel;
  invoke.args = std::move(args);
  invoke.caller = std::move(caller);
  if (auto written = service->write(BrokerMessage{std::move(invoke)}); !written) {
    (void)service->remove_request(id);
    return fail(written.error());
  }

  auto received = wait ? wait(receiver, limit) : receiver.wait_for(limit);
  switch (received.status) {
    case ReplyReceiver::Status::TimedOut:
      (void)service->remove_request(id);
      (void)service->write(BrokerMessage{BrokerMessage::Cancel{contract::broker::kProtocolVersion, id}});
      return fail(std::string(kServiceSilent));
    case ReplyReceiver::Status::Closed:
      return fail(std::string(recovery::kStoppedReopen));
    case ReplyReceiver::Status::Answered:
      break;
  }
  Answer& answer = *received.answer;
  // An answer that carries binary bytes is refused whatever its result.
  if (!answer.binary.empty()) return fail(std::string(kBinaryRefused));
  if (auto* success = std::get_if<BrokerResult::Success>(&answer.result.shape)) return std::move(success->value);
  // The page sees the sentence alone: codes, problems and diagnostics stay on the native side.
  return fail(std::move(std::get<BrokerResult::Failure>(answer.result.shape).error));
}

}  // namespace qm::sidecar
