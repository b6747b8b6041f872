/*
 * Sender and receiver share one mutex-guarded state: a send stores at most one answer and then
 * marks the sender gone, while the receiver waits on the condition variable for either. Closing
 * either side sets its flag, and a receiver's close drops any untaken answer, so a later send
 * returns false.
 */
#include "sidecar/reply_slot.h"

namespace qm::sidecar {

std::pair<ReplySender, ReplyReceiver> reply_slot() {
  auto state = std::make_shared<detail::ReplyState>();
  return {ReplySender(state), ReplyReceiver(state)};
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplySender::~ReplySender() { close(); }

// Notifying after the lock is released wakes a waiter at once, so it returns Closed instead of
// sleeping out its limit.
void ReplySender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

bool ReplySender::send(Answer answer) && {
  if (!state_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_gone) {
      state_->answer.emplace(std::move(answer));
      delivered = true;
    }
  }
  close();
  return delivered;
}

ReplyReceiver& ReplyReceiver::operator=(ReplyReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplyReceiver::~ReplyReceiver() { close(); }

void ReplyReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // An answer that was sent but never taken is dropped here.
    state_->answer.reset();
  }
  state_.reset();
}

ReplyReceiver::Received ReplyReceiver::wait_for(std::chrono::steady_clock::duration limit) {
  if (!state_) return {Status::Closed, std::nullopt};
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, limit, [&] { return state_->answer.has_value() || state_->sender_gone; });
  // The answer is checked before sender_gone, because send always closes the sender right after
  // storing the answer.
  if (state_->answer) {
    Received received{Status::Answered, std::move(state_->answer)};
    state_->answer.reset();
    return received;
  }
  return {state_->sender_gone ? Status::Closed : Status::TimedOut, std::nullopt};
}

}  // namespace qm::sidecar
