// The Build check against the double, its worker on a thread of its own and its waits on a clock
// that moves only when the test moves it: the target's rules, the two passes one after the other,
// the admission asserted around each pass, the 17-second wait, and the reply object.
#include "capture/build_check.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../frame/admission_state.h"
#include "../frame/surface_fixture.h"
#include "double/page_reads.h"
#include "frame/surface.h"

namespace qm::frame::build_verification {
namespace {

using namespace std::chrono_literals;
using testing_support::running;

// The worker's waits on a clock of the test's: each wait ends with its answer, with its sender
// gone, or once the clock has been moved past its limit.
class FakeClock {
 public:
  Wait wait() {
    return [this](Receiver& receiver, std::chrono::milliseconds limit) {
      {
        std::lock_guard lock(mutex_);
        limits_.push_back(limit);
        waiting_.push_back({now_ + limit, receiver.expiry()});
        begun_.notify_all();
      }
      return receiver.wait();
    };
  }
  // Until `count` waits have begun.
  void await_waits(std::size_t count) {
    std::unique_lock lock(mutex_);
    begun_.wait(lock, [&] { return limits_.size() >= count; });
  }
  void advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    for (auto& w : waiting_) {
      if (w.expire && w.deadline <= now_) std::exchange(w.expire, nullptr)();
    }
  }
  std::vector<std::chrono::milliseconds> limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  // Forgets every wait, for the next check.
  void reset() {
    std::lock_guard lock(mutex_);
    limits_.clear();
    waiting_.clear();
  }

 private:
  struct Waiting {
    std::chrono::milliseconds deadline;
    std::function<void()> expire;
  };
  std::mutex mutex_;
  std::condition_variable begun_;
  std::chrono::milliseconds now_{0};
  std::vector<std::chrono::milliseconds> limits_;
  std::vector<Waiting> waiting_;
};

constexpr const char* kPage = "http://127.0.0.1:4321/docs/guide";

class BuildCheckTest : public testing_support::SurfaceShellTest {
 protected:
  void SetUp() override {
    SurfaceShellTest::SetUp();
    surface_->observe_state(running("/site", "http://127.0.0.1:4321/docs/"));
    platform().run_posted();
  }
  void TearDown() override {
    if (worker_.joinable()) worker_.join();
    SurfaceShellTest::TearDown();
  }
  std::uint64_t generation() {
    return *surface_->runtime_admission().with([](const RuntimeAdmission& a) { return a.generation(); });
  }
  platform_double::PageReads& reads() { return platform_double::PageReads::get(); }

  // Starts the check on a worker thread of its own.
  void start(std::string url = kPage, std::string root = "/site") {
    result_.reset();
    worker_ = std::thread([this, url = std::move(url), root = std::move(root)] {
      auto result = verify(surface_, {}, root, url, clock_.wait());
      std::lock_guard lock(mutex_);
      result_ = result ? "ok " + json::write(*result) : result.error();
    });
  }
  // The check's answer, once its worker has ended.
  std::string result() {
    worker_.join();
    std::lock_guard lock(mutex_);
    return result_.value_or("");
  }
  // Waits for the pass that has begun, runs its main-thread step and gives the read it asked for.
  const platform_double::PageReads::Request* pass(std::size_t index) {
    clock_.await_waits(index + 1);
    platform().run_posted();
    return reads().requests.size() == index + 1 ? &reads().requests[index] : nullptr;
  }

  FakeClock clock_;
  std::thread worker_;
  std::mutex mutex_;
  std::optional<std::string> result_;
};

TEST_F(BuildCheckTest, TargetsMustBeSavedRoutesOfThePrimaryUnderItsBasePath) {
  ASSERT_TRUE(surface_->register_draft("/site", "http://127.0.0.1:5000"));
  const std::string choose(kChooseRoute), not_owned(kNotOwned);
  const struct {
    const char* root;
    std::string url;
    std::string answer;  // empty: admitted
  } cases[] = {
      {"/site", kPage, ""},
      {"/site", "http://127.0.0.1:4321/docs", ""},
      {"/site", "http://127.0.0.1:4321/docs/_quillmere/island", ""},  // a Build page may be anything under the base
      {"/site", "http://127.0.0.1:4321/docs/guide?a", choose},
      {"/site", "http://127.0.0.1:4321/docs/guide#a", choose},
      {"/site", "http://127.0.0.1:4321/docs/" + std::string(4100, 'a'), choose},
      {"/site", "http://127.0.0.1:4321/docs/a\tb", choose},
      {"/site", "http://127.0.0.1:4321/docs/a\xC2\x85", choose},  // U+0085
      {"/site", "http://localhost:4321/docs/", choose},
      {"/site", "http://127.0.0.1/docs/", choose},
      {"/other", kPage, not_owned},
      {"/site", "http://127.0.0.1:4321/docsx", not_owned},
      {"/site", "http://127.0.0.1:4321/about/", not_owned},
      {"/site", "http://127.0.0.1:5000/docs/", not_owned},  // the draft's
  };
  for (const auto& c : cases) {
    const auto target = surface_->runtime_admission().with(
        [&](const RuntimeAdmission& a) { return Target::make(a, c.root, c.url); });
    ASSERT_TRUE(target);
    EXPECT_EQ(target->has_value() ? "" : target->error(), c.answer) << c.url.substr(0, 80);
  }
}

TEST_F(BuildCheckTest, TwoPassesOneAfterTheOtherAnswerTheReplyObject) {
  const std::uint64_t epoch = generation();
  start("http://127.0.0.1:4321/docs/a/../guide");
  const auto* wide = pass(0);
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(wide->build_check);
  EXPECT_EQ(wide->url, kPage);
  EXPECT_EQ(wide->origin, "http://127.0.0.1:4321");
  EXPECT_EQ(wide->width, 1200u);
  EXPECT_EQ(wide->height, 880u);
  EXPECT_TRUE(wide->on_main_thread);
  reads().answer_rendered(0);
  const auto* narrow = pass(1);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->width, 390u);
  EXPECT_EQ(narrow->height, 880u);
  reads().answer_rendered(1);
  EXPECT_EQ(result(), "ok {\"mode\":\"detached-passive-ssr\",\"runtimeEpoch\":" + std::to_string(epoch) +
                          ",\"url\":\"" + kPage +
                          "\",\"viewports\":[{\"height\":880,\"width\":1200},{\"height\":880,\"width\":390}]}");
  EXPECT_EQ(clock_.limits(), (std::vector<std::chrono::milliseconds>{17s, 17s}));
}

TEST_F(BuildCheckTest, TheFirstFailingPassEndsTheCheckWithItsSentence) {
  const std::string invisible = "The saved Astro page did not produce visible HTML in this viewport.";
  for (const std::size_t failing : {0u, 1u}) {
    reads().reset();
    start();
    for (std::size_t i = 0; i < failing; ++i) {
      ASSERT_NE(pass(i), nullptr);
      reads().answer_rendered(i);
    }
    ASSERT_NE(pass(failing), nullptr);
    reads().answer_failure(failing, failing == 0 ? "bad \xFF" : invisible.c_str());
    EXPECT_EQ(result(), failing == 0 ? "bad \xEF\xBF\xBD" : invisible);
    EXPECT_EQ(reads().requests.size(), failing + 1);
    clock_.reset();
  }
}

TEST_F(BuildCheckTest, APassThatIsNotAnsweredWithinSeventeenSecondsEndsTheCheckOnce) {
  start();
  ASSERT_NE(pass(0), nullptr);
  clock_.advance(17s);
  EXPECT_EQ(result(), std::string(kSilent));
  EXPECT_EQ(clock_.limits(), std::vector<std::chrono::milliseconds>{17s});
  // The reader's late answer is dropped: no second pass, no second answer.
  reads().answer_rendered(0);
  platform().run_posted();
  EXPECT_EQ(reads().requests.size(), 1u);
}

TEST_F(BuildCheckTest, AnAdmissionThatMovesAroundAPassEndsTheCheckAsChanged) {
  // Before the pass's main-thread step: the reader is never opened.
  start();
  clock_.await_waits(1);
  surface_->observe_state(running("/site", "http://127.0.0.1:4999/docs/"));
  platform().run_posted();
  EXPECT_EQ(result(), std::string(kChanged));
  EXPECT_TRUE(reads().requests.empty());

  // While the last page is read: its passing answer does not count.
  clock_.reset();
  surface_->observe_state(running("/site", "http://127.0.0.1:4321/docs/"));
  platform().run_posted();
  start();
  ASSERT_NE(pass(0), nullptr);
  reads().answer_rendered(0);
  ASSERT_NE(pass(1), nullptr);
  surface_->observe_state(running("/other", "http://127.0.0.1:4321/docs/"));
  reads().answer_rendered(1);
  EXPECT_EQ(result(), std::string(kChanged));
}

TEST_F(BuildCheckTest, AMainThreadThatCannotBeReachedIsUnavailable) {
  platform().refuse_posts = true;
  start();
  EXPECT_EQ(result(), std::string(kUnavailable));
  platform().refuse_posts = false;
  EXPECT_TRUE(clock_.limits().empty());
}

TEST_F(BuildCheckTest, APassWhoseStepIsDroppedUnrunIsNotWaitedForToTheLimit) {
  // The posted step goes with its sender: the worker learns at once that no answer can come.
  auto [sender, receiver] = channel();
  { const Sender dropped = std::move(sender); }
  EXPECT_EQ(receiver.wait().status, Receiver::Status::Closed);
  auto [answering, answered] = channel();
  answering.send(std::nullopt);
  answering.send(std::string("second"));
  const auto received = answered.wait_for(0ms);
  EXPECT_EQ(received.status, Receiver::Status::Answered);
  EXPECT_EQ(received.verdict, std::nullopt);
}

}  // namespace
}  // namespace qm::frame::build_verification
