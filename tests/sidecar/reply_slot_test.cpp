/*
 * Tests the one-shot slot that carries one answer, a result plus binary bytes, from a sender to a
 * waiting receiver, even across threads. send consumes the sender and reports whether a receiver
 * was still there to take the answer. wait_for reports Answered, TimedOut, or Closed, the last
 * when the sender is destroyed without sending.
 */
#include "sidecar/reply_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qm::sidecar {
namespace {

using namespace std::chrono_literals;
using contract::broker::BrokerResult;

TEST(ReplySlot, CarriesOneAnswerAcrossThreads) {
  auto [sender, receiver] = reply_slot();
  // The sender is moved into the thread, and send is called on an rvalue, so it can be used only
  // once.
  std::thread replier([s = std::move(sender)]() mutable {
    EXPECT_TRUE(std::move(s).send(Answer{BrokerResult::success(42), {1, 2}}));
  });
  auto received = receiver.wait_for(20s);
  replier.join();
  ASSERT_EQ(received.status, ReplyReceiver::Status::Answered);
  ASSERT_TRUE(received.answer.has_value());
  EXPECT_EQ(std::get<BrokerResult::Success>(received.answer->result.shape).value, json::Value(42));
  EXPECT_EQ(received.answer->binary, (std::vector<std::uint8_t>{1, 2}));
}

TEST(ReplySlot, DroppedSenderClosesAndSilenceTimesOut) {
  auto [kept, waiting] = reply_slot();
  EXPECT_EQ(waiting.wait_for(1ms).status, ReplyReceiver::Status::TimedOut);

  auto [dropped, closed] = reply_slot();
  // Destroying the only sender without sending wakes the waiter with Closed well before its 20 s
  // run out.
  std::thread dropper([s = std::move(dropped)]() mutable { ReplySender gone = std::move(s); });
  EXPECT_EQ(closed.wait_for(20s).status, ReplyReceiver::Status::Closed);
  dropper.join();
}

TEST(ReplySlot, AWaitWithNoTimeLeftStillTakesASentAnswer) {
  auto [silent, nothing] = reply_slot();
  EXPECT_EQ(nothing.wait_for(0ms).status, ReplyReceiver::Status::TimedOut);

  auto [sender, receiver] = reply_slot();
  EXPECT_TRUE(std::move(sender).send(Answer{BrokerResult::success(7), {}}));
  EXPECT_EQ(receiver.wait_for(0ms).status, ReplyReceiver::Status::Answered);
}

TEST(ReplySlot, SendToAGoneWaiterIsDropped) {
  auto [sender, receiver] = reply_slot();
  { ReplyReceiver gone = std::move(receiver); }
  // Once the receiver is destroyed, send reports false and the answer is discarded.
  EXPECT_FALSE(std::move(sender).send(Answer{BrokerResult::success(nullptr), {}}));
}

}  // namespace
}  // namespace qm::sidecar
