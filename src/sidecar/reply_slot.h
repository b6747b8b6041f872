#pragma once
// A single-slot channel that carries one service answer to the thread waiting for it. Sending
// never blocks; dropping the sender without sending wakes the waiter with a closed channel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "contract/broker_result.h"

namespace qm::sidecar {

// What a reply brings to its waiter: the result and the binary bytes beside it.
struct Answer {
  contract::broker::BrokerResult result;
  std::vector<std::uint8_t> binary;
};

namespace detail {
struct ReplyState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Answer> answer;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class ReplyReceiver;

class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  // Hands the answer over; false (the answer dropped) when the waiter has already gone.
  bool send(Answer answer) &&;

 private:
  friend std::pair<ReplySender, ReplyReceiver> reply_slot();
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  void close();
  std::shared_ptr<detail::ReplyState> state_;
};

class ReplyReceiver {
 public:
  enum class Status { Answered, Closed, TimedOut };
  struct Received {
    Status status;
    std::optional<Answer> answer;  // set only when answered
  };

  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver();

  // Sleeps until the answer arrives, the sender is dropped, or the time is up.
  Received wait_for(std::chrono::steady_clock::duration limit);

 private:
  friend std::pair<ReplySender, ReplyReceiver> reply_slot();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  void close();
  std::shared_ptr<detail::ReplyState> state_;
};

std::pair<ReplySender, ReplyReceiver> reply_slot();

}  // namespace qm::sidecar
