/*
 * Tests for Navigation, which tracks one pending page transaction that several identical requests
 * can share. The tests swap the watchdog thread for Watchdogs, which keeps each watchdog's
 * receiver, timeout and expiry so a test can fire it by hand, and they collect answers per caller
 * in Replies. Through the NavigationTest helpers a test starts a transaction, arms it on the label
 * "preview", then feeds page events, placements or an ending. Each test checks who joins, who is
 * refused and that every caller gets exactly one answer. The last two tests use the real channel
 * and watchdog thread.
 */
#include "frame/navigation.h"

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::frame {
namespace {

using namespace std::chrono_literals;
using navigation::TransactionKind;

// On a parse failure this reports the text as a test failure and returns a default Url, so the
// constants below still initialize.
url::Url page(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : url::Url{};
}

// Both pages share host and port and differ only in path; the join and redirect cases treat them
// as two different pages.
const url::Url kHome = page("http://127.0.0.1:4321/");
const url::Url kAbout = page("http://127.0.0.1:4321/about/");
// The default admission for starts and page events; kAdmission + 1 is used wherever a case needs a
// mismatched admission.
constexpr std::uint64_t kAdmission = 3;

// Records every answer by caller; each caller must be answered exactly once.
class Replies {
 public:
  // The callback keeps `this`, so this Replies must outlive every Navigation that can still
  // answer. Each call appends "" or the error, so a second answer leaves a list of two.
  navigation::ReplyCallback to(int caller) {
    return [this, caller](Result<void> r) { answers_[caller].push_back(r ? std::string() : r.error()); };
  }
  // The caller's one answer ("" for success); fails the test when it was answered not once.
  std::string of(int caller) const {
    const auto it = answers_.find(caller);
    EXPECT_TRUE(it != answers_.end() && it->second.size() == 1) << "caller " << caller;
    return it == answers_.end() || it->second.empty() ? "<none>" : it->second.front();
  }
  // True after any number of answers; the tests use it to show that a transaction is still
  // pending.
  bool answered(int caller) const { return answers_.contains(caller); }
  // Adds up the answers of all callers, so a duplicate answer to any caller raises the total.
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& [caller, list] : answers_) n += list.size();
    return n;
  }

 private:
  // Maps each caller id to its answers in arrival order.
  std::map<int, std::vector<std::string>> answers_;
};

// The timer the tests drive: it keeps each watchdog's channel end and expiry.
class Watchdogs {
 public:
  // Navigation calls this when it opens a transaction. Returning false stands for a watchdog that
  // cannot start; the refusal test expects an immediate error answer then.
  navigation::WatchdogStarter starter() {
    return [this](navigation::WatchdogReceiver receiver, std::chrono::milliseconds timeout,
                  std::function<void()> expired) {
      if (refuse_) return false;
      started_.push_back(Started{std::move(receiver), timeout, std::move(expired)});
      return true;
    };
  }
  void refuse(bool refuse) { refuse_ = refuse; }
  // The time of watchdog `i` runs out; as a thread would, it does nothing once its channel closed.
  void run_out(std::size_t i) {
    // Checking the receiver first mirrors a real thread that wakes on disconnection and exits
    // without expiring.
    if (!started_.at(i).receiver.disconnected()) started_.at(i).expired();
  }
  // Its expiry even so: a timeout racing with the answer.
  void expire_anyway(std::size_t i) { started_.at(i).expired(); }
  // The sender has gone, which the tests take as proof that the transaction let go of its
  // watchdog.
  bool freed(std::size_t i) const { return started_.at(i).receiver.disconnected(); }
  std::size_t count() const { return started_.size(); }
  // Shows the timeout that start passed on; with navigation::kTimeout this is 10'000ms.
  std::chrono::milliseconds timeout(std::size_t i) const { return started_.at(i).timeout; }

 private:
  struct Started {
    navigation::WatchdogReceiver receiver;
    std::chrono::milliseconds timeout;
    std::function<void()> expired;
  };
  // Kept in start order, so index 0 is the first transaction's watchdog.
  std::vector<Started> started_;
  bool refuse_ = false;
};

// replies and watchdogs are declared before nav, so they are built first and destroyed after it.
// The pointers captured by the starter and the reply callbacks stay valid for nav's whole life.
class NavigationTest : public ::testing::Test {
 protected:
  // Returns a generation only when a new transaction opened. Both a joined request and a refused
  // one return nullopt; whether the caller was already answered tells them apart.
  std::optional<std::uint64_t> start(int caller, const url::Url& u = kHome, TransactionKind kind = TransactionKind::Play,
                                     std::uint64_t hand = 0, std::uint64_t admission = kAdmission) {
    return nav.start(u, admission, navigation::kTimeout, kind, hand, replies.to(caller));
  }
  // Starts and arms a transaction on the label "preview".
  std::uint64_t armed(int caller, TransactionKind kind = TransactionKind::Play, std::uint64_t hand = 0) {
    const auto g = start(caller, kHome, kind, hand);
    EXPECT_TRUE(g);
    // value_or(0) lets the helper go on after a failed EXPECT instead of dereferencing an empty
    // optional.
    EXPECT_TRUE(nav.arm(g.value_or(0), "preview"));
    return g.value_or(0);
  }
  // A start followed by a finish for the same page, on "preview" under the default admission: the
  // pair that counts as a finished load.
  void loads(const url::Url& u = kHome) {
    nav.page_event("preview", kAdmission, false, u);
    nav.page_event("preview", kAdmission, true, u);
  }

  Replies replies;
  Watchdogs watchdogs;
  Navigation nav{watchdogs.starter()};
};

// Caller 1 opens generation 1 and its single watchdog, callers 2 to 8 join without an answer, and
// caller 9 is refused at once. So the generations list ends as {1}, and the one recorded answer is
// caller 9's.
TEST_F(NavigationTest, EightIdenticalRequestsShareOneAnswerAndTheNinthIsRefused) {
  std::vector<std::uint64_t> generations;
  for (int caller = 1; caller <= 9; ++caller) {
    if (const auto g = start(caller)) generations.push_back(*g);
  }
  EXPECT_EQ(generations, std::vector<std::uint64_t>{1});
  EXPECT_EQ(watchdogs.count(), 1u);  // none for joined or refused requests
  EXPECT_EQ(watchdogs.timeout(0), 10'000ms);
  EXPECT_EQ(replies.of(9), navigation::kWaitForCurrent);  // at once
  EXPECT_EQ(replies.count(), 1u);

  // Completion needs both the finished load and the placement. Only then are all eight joined
  // callers answered "", and the watchdog is freed.
  ASSERT_TRUE(nav.arm(1, "preview"));
  loads();
  EXPECT_EQ(replies.count(), 1u);  // not yet placed
  nav.positioned(1, {});
  for (int caller = 1; caller <= 8; ++caller) EXPECT_EQ(replies.of(caller), "") << caller;
  EXPECT_TRUE(watchdogs.freed(0));

  // Gone from the state: the next request opens generation 2.
  EXPECT_EQ(start(10), 2u);
}

// Each start's callback reports an error when close answers it, and records the order in which
// replies arrive.
TEST_F(NavigationTest, RepliesComeInArrivalOrderWithNoLockHeld) {
  std::vector<int> order;
  std::optional<std::uint64_t> reentered;
  for (int caller = 1; caller <= 3; ++caller) {
    nav.start(kHome, kAdmission, navigation::kTimeout, TransactionKind::Play, 0, [&, caller](Result<void> r) {
      EXPECT_FALSE(r);
      order.push_back(caller);
      // Calling back into the navigation from a reply must not deadlock; the answered
      // transaction has already left, so a new one opens.
      if (caller == 3) reentered = nav.start(kAbout, kAdmission, navigation::kTimeout, TransactionKind::Play, 0,
                                             replies.to(4));
    });
  }
  // The three callers are answered in the order they started. From inside the third reply, a new
  // start opens generation 2, which the second close answers with kClosed.
  nav.close();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(reentered, 2u);
  nav.close();
  EXPECT_EQ(replies.of(4), navigation::kClosed);
}

// A request joins only with the same page, admission and kind. HandPlay also needs the same hand,
// while Play ignores the hand.
TEST_F(NavigationTest, OnlyIdenticalRequestsJoin) {
  struct Case {
    const char* name;
    TransactionKind pending_kind;
    std::uint64_t pending_hand;
    url::Url url;
    TransactionKind kind;
    std::uint64_t hand;
    std::uint64_t admission;
    bool joins;
  };
  const Case cases[] = {
      {"same Play", TransactionKind::Play, 0, kHome, TransactionKind::Play, 0, kAdmission, true},
      {"Play ignores the hand", TransactionKind::Play, 0, kHome, TransactionKind::Play, 9, kAdmission, true},
      {"KeepPlay after Play", TransactionKind::Play, 0, kHome, TransactionKind::KeepPlay, 0, kAdmission, false},
      {"another page", TransactionKind::Play, 0, kAbout, TransactionKind::Play, 0, kAdmission, false},
      {"another admission", TransactionKind::Play, 0, kHome, TransactionKind::Play, 0, kAdmission + 1, false},
      {"same hand", TransactionKind::HandPlay, 5, kHome, TransactionKind::HandPlay, 5, kAdmission, true},
      {"another hand", TransactionKind::HandPlay, 5, kHome, TransactionKind::HandPlay, 6, kAdmission, false},
      {"restoration after Play", TransactionKind::Play, 0, kHome, TransactionKind::Restoration, 0, kAdmission, false},
      {"same restoration", TransactionKind::Restoration, 0, kHome, TransactionKind::Restoration, 0, kAdmission, true},
      {"another restoration", TransactionKind::Restoration, 0, kHome, TransactionKind::Restoration, 0, kAdmission + 1,
       false},
  };
  // Fresh objects for each case keep generations and watchdog indices from carrying over.
  for (const auto& c : cases) {
    Replies r;
    Watchdogs w;
    Navigation n(w.starter());
    ASSERT_TRUE(n.start(kHome, kAdmission, navigation::kTimeout, c.pending_kind, c.pending_hand, r.to(1))) << c.name;
    // nullopt is expected whether the request joins or is refused; answered(2) then tells which.
    EXPECT_FALSE(n.start(c.url, c.admission, navigation::kTimeout, c.kind, c.hand, r.to(2))) << c.name;
    if (c.joins) {
      EXPECT_FALSE(r.answered(2)) << c.name;
    } else {
      EXPECT_EQ(r.of(2), navigation::kWaitForCurrent) << c.name;
    }
    // close answers the first caller and any joined caller with kClosed; a refused caller keeps
    // its single earlier answer.
    n.close();
    EXPECT_EQ(r.of(1), navigation::kClosed) << c.name;
    if (c.joins) {
      EXPECT_EQ(r.of(2), navigation::kClosed) << c.name;
    }
  }
}

// Two joined Restoration callers are ended by a KeepPlay for another page. Both get
// kRestorationReplaced, watchdog 0 is freed, and the new request opens generation 2.
TEST_F(NavigationTest, AHiddenRestorationGivesWayToPlay) {
  ASSERT_EQ(start(1, kHome, TransactionKind::Restoration), 1u);
  EXPECT_FALSE(start(2, kHome, TransactionKind::Restoration));  // joins
  EXPECT_EQ(start(3, kAbout, TransactionKind::KeepPlay), 2u);
  EXPECT_EQ(replies.of(1), navigation::kRestorationReplaced);
  EXPECT_EQ(replies.of(2), navigation::kRestorationReplaced);
  EXPECT_TRUE(watchdogs.freed(0));
  // The old generation is stale now.
  EXPECT_EQ(nav.arm(1, "preview").error(), navigation::kRuntimeChanged);
  ASSERT_TRUE(nav.arm(2, "preview"));
  loads(kAbout);
  nav.positioned(2, {});
  EXPECT_EQ(replies.of(3), "");
}

// Placement and finished load complete a transaction in either order; the second of the two sends
// the answer.
TEST_F(NavigationTest, PlacedAndLoadedInEitherOrder) {
  // Placed first: the finished load answers.
  const auto g1 = armed(1);
  nav.positioned(g1, {});
  nav.page_event("preview", kAdmission, false, kHome);
  EXPECT_FALSE(replies.answered(1));
  nav.page_event("preview", kAdmission, true, kHome);
  EXPECT_EQ(replies.of(1), "");

  // Loaded first: the placement answers.
  const auto g2 = armed(2);
  loads();
  EXPECT_FALSE(replies.answered(2));
  nav.positioned(g2, {});
  EXPECT_EQ(replies.of(2), "");
}

// Page events count only once the transaction is armed, on the armed label, under its admission,
// and after a start of the page.
TEST_F(NavigationTest, PageEventsOfOtherFramesChangeNothing) {
  // Unarmed: even the right page does not count.
  const auto g = start(1);
  ASSERT_TRUE(g);
  nav.positioned(*g, {});
  loads();
  EXPECT_FALSE(replies.answered(1));
  ASSERT_TRUE(nav.arm(*g, "preview"));
  nav.page_event("preview-2", kAdmission, false, kAbout);       // another label
  nav.page_event("preview", kAdmission + 1, false, kAbout);     // another admission
  // A finish with no earlier start is ignored.
  nav.page_event("preview", kAdmission, true, kHome);           // a finish before any start
  EXPECT_FALSE(replies.answered(1));
  // Re-arming replaces the label.
  ASSERT_TRUE(nav.arm(*g, "preview-2"));
  nav.page_event("preview", kAdmission, false, kHome);
  nav.page_event("preview", kAdmission, true, kHome);
  EXPECT_FALSE(replies.answered(1));
  nav.page_event("preview-2", kAdmission, false, kHome);
  nav.page_event("preview-2", kAdmission, true, kHome);
  EXPECT_EQ(replies.of(1), "");
}

// Each armed() below opens a new transaction, because the previous one has already been answered.
TEST_F(NavigationTest, RedirectsAndRestarts) {
  // Started the target, finished elsewhere: not finished; the watchdog answers.
  const auto g1 = armed(1);
  nav.positioned(g1, {});
  nav.page_event("preview", kAdmission, false, kHome);
  // The finish names a different page than the start, so no load finished; the channel is still
  // connected, so run_out times the transaction out.
  nav.page_event("preview", kAdmission, true, kAbout);
  EXPECT_FALSE(replies.answered(1));
  watchdogs.run_out(0);
  EXPECT_EQ(replies.of(1), navigation::kTimedOut);

  // A start of another page answers at once.
  const auto g2 = armed(2);
  nav.positioned(g2, {});
  nav.page_event("preview", kAdmission, false, kHome);
  // Starting a different page while the target is loading ends the transaction at once with
  // kNavigatedAway.
  nav.page_event("preview", kAdmission, false, kAbout);
  EXPECT_EQ(replies.of(2), navigation::kNavigatedAway);

  // A second start of the target resets the finish.
  const auto g3 = armed(3);
  loads();
  // A second start of the target after a finished load clears that finish; the placement alone is
  // then not enough.
  nav.page_event("preview", kAdmission, false, kHome);
  nav.positioned(g3, {});
  EXPECT_FALSE(replies.answered(3));
  nav.page_event("preview", kAdmission, true, kHome);
  EXPECT_EQ(replies.of(3), "");
}

// Each case opens a transaction with hand 5, joins a second identical caller, arms it, then
// applies its step. An empty answer means the step must leave both callers pending.
TEST_F(NavigationTest, EveryEndingAnswersEachReplyOnce) {
  using Step = std::function<void(Navigation&, Watchdogs&, std::uint64_t generation)>;
  struct Case {
    const char* name;
    TransactionKind kind;
    Step step;
    std::optional<std::string_view> answer;  // none: still pending
  };
  // retire gets a predicate over pages: owned accepts only kHome and nobody accepts none. A
  // transaction stays only when its page is accepted and the admission matches.
  const auto owned = [](const url::Url& u) { return u.href == kHome.href; };
  const auto nobody = [](const url::Url&) { return false; };
  const Case cases[] = {
      {"placement error", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t g) { n.positioned(g, fail("The preview frame could not be placed.")); },
       "The preview frame could not be placed."},
      {"placement of another generation", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t g) { n.positioned(g + 1, fail("stale")); }, std::nullopt},
      {"timeout", TransactionKind::Play, [](Navigation&, Watchdogs& w, std::uint64_t) { w.run_out(0); },
       navigation::kTimedOut},
      {"detach of the armed frame", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.detach("preview"); }, navigation::kRuntimeChanged},
      {"detach of another frame", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.detach("preview-2"); }, std::nullopt},
      {"close", TransactionKind::KeepPlay, [](Navigation& n, Watchdogs&, std::uint64_t) { n.close(); },
       navigation::kClosed},
      {"cancel of the hand", TransactionKind::HandPlay,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.cancel_hand(5); }, "QM-NATIVE-PAN-CANCELLED"},
      {"cancel of another hand", TransactionKind::HandPlay,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.cancel_hand(6); }, std::nullopt},
      {"cancel of a hand on Play", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.cancel_hand(0); }, std::nullopt},
      {"retire, still admitted", TransactionKind::Play,
       [&](Navigation& n, Watchdogs&, std::uint64_t) { n.retire(owned, kAdmission); }, std::nullopt},
      {"retire, another runtime", TransactionKind::Play,
       [&](Navigation& n, Watchdogs&, std::uint64_t) { n.retire(nobody, kAdmission); }, navigation::kRuntimeChanged},
      {"retire, another admission", TransactionKind::Play,
       [&](Navigation& n, Watchdogs&, std::uint64_t) { n.retire(owned, kAdmission + 1); }, navigation::kRuntimeChanged},
      {"failed load of the page", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.page_failed("preview", kAdmission, kHome); },
       navigation::kLoadFailed},
      {"failed load after the page started (a redirect)", TransactionKind::KeepPlay,
       [](Navigation& n, Watchdogs&, std::uint64_t) {
         // The page started first, so a failure reported for a different page still ends the load,
         // which is how a redirect shows. Without that start, the "earlier page" case is ignored.
         n.page_event("preview", kAdmission, false, kHome);
         n.page_failed("preview", kAdmission, kAbout);
       },
       navigation::kLoadFailed},
      {"failed load of an earlier page", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.page_failed("preview", kAdmission, kAbout); }, std::nullopt},
      {"failed load in another frame", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.page_failed("preview-2", kAdmission, kHome); }, std::nullopt},
      {"failed load under another admission", TransactionKind::Play,
       [](Navigation& n, Watchdogs&, std::uint64_t) { n.page_failed("preview", kAdmission + 1, kHome); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    Replies r;
    Watchdogs w;
    Navigation n(w.starter());
    const auto g = n.start(kHome, kAdmission, navigation::kTimeout, c.kind, 5, r.to(1));
    ASSERT_TRUE(g) << c.name;
    EXPECT_FALSE(n.start(kHome, kAdmission, navigation::kTimeout, c.kind, 5, r.to(2))) << c.name;
    ASSERT_TRUE(n.arm(*g, "preview")) << c.name;
    c.step(n, w, *g);
    // Still pending: nothing was answered and the watchdog is still connected. Closing then gives
    // both callers kClosed.
    if (!c.answer) {
      EXPECT_EQ(r.count(), 0u) << c.name;
      EXPECT_FALSE(w.freed(0)) << c.name;
      n.close();  // let it end so that both replies can be checked
    }
    // Every ending, including a pending case closed here, must give both callers the same answer
    // and free watchdog 0.
    const std::string expected(c.answer.value_or(navigation::kClosed));
    EXPECT_EQ(r.of(1), expected) << c.name;
    EXPECT_EQ(r.of(2), expected) << c.name;
    EXPECT_TRUE(w.freed(0)) << c.name;
    // Whatever comes late finds nothing: no second answer.
    w.expire_anyway(0);
    n.positioned(*g, {});
    n.page_event("preview", kAdmission, false, kAbout);
    n.page_failed("preview", kAdmission, kHome);
    n.detach("preview");
    n.close();
    n.cancel_hand(5);
    n.retire(nobody, kAdmission);
    EXPECT_EQ(r.count(), 2u) << c.name;
  }
}

// Destroying the last handle with a transaction pending frees the state and disconnects the
// watchdog. No answer is ever sent: the count stays 0.
TEST_F(NavigationTest, ATimeoutAfterTheStateHasGoneDoesNothing) {
  {
    Navigation short_lived(watchdogs.starter());
    ASSERT_TRUE(short_lived.start(kHome, kAdmission, navigation::kTimeout, TransactionKind::Play, 0, replies.to(1)));
  }
  // The watchdog holds no strong reference: the state went with the last handle, and its expiry
  // finds nothing to answer.
  EXPECT_TRUE(watchdogs.freed(0));
  watchdogs.expire_anyway(0);
  EXPECT_EQ(replies.count(), 0u);
}

// retained is the completion that stands in for a finished load, and it applies only to KeepPlay.
TEST_F(NavigationTest, RetainedCompletesOnlyAKeepPlayOnItsFrame) {
  // On a Play transaction it fails and leaves the transaction pending.
  const auto g1 = armed(1, TransactionKind::Play);
  // On a Play transaction it returns kRuntimeChanged, and the transaction stays pending until
  // close.
  EXPECT_EQ(nav.retained(g1, "preview", kHome).error(), navigation::kRuntimeChanged);
  EXPECT_FALSE(replies.answered(1));
  nav.close();
  EXPECT_EQ(replies.of(1), navigation::kClosed);

  const auto g2 = armed(2, TransactionKind::KeepPlay);
  // A wrong generation, label or page each fails, and the transaction stays pending.
  EXPECT_FALSE(nav.retained(g2 + 1, "preview", kHome));
  EXPECT_FALSE(nav.retained(g2, "preview-2", kHome));
  EXPECT_FALSE(nav.retained(g2, "preview", kAbout));
  ASSERT_TRUE(nav.retained(g2, "preview", kHome));
  EXPECT_FALSE(replies.answered(2));  // only the placement remains
  nav.positioned(g2, {});
  EXPECT_EQ(replies.of(2), "");

  // Placed before it was retained: the pair is complete with the retention.
  const auto g3 = armed(3, TransactionKind::KeepPlay);
  nav.positioned(g3, {});
  ASSERT_TRUE(nav.retained(g3, "preview", kHome));
  EXPECT_EQ(replies.of(3), "");
}

// current(g, flag, admission) holds only for the pending generation, with the flag true and the
// same admission.
TEST_F(NavigationTest, ArmAndCurrentCheckTheGeneration) {
  EXPECT_EQ(nav.arm(1, "preview").error(), navigation::kRuntimeChanged);  // nothing pending
  EXPECT_EQ(nav.current(1, true, kAdmission).error(), navigation::kRuntimeChanged);
  const auto g = start(1);
  ASSERT_EQ(g, 1u);
  EXPECT_FALSE(nav.arm(2, "preview"));
  EXPECT_TRUE(nav.current(1, true, kAdmission));
  EXPECT_FALSE(nav.current(1, false, kAdmission));
  EXPECT_FALSE(nav.current(1, true, kAdmission + 1));
  EXPECT_FALSE(nav.current(2, true, kAdmission));
  EXPECT_FALSE(replies.answered(1));
  // Copies of the handle share the state.
  Navigation copy = nav;
  copy.close();
  EXPECT_EQ(replies.of(1), navigation::kClosed);
  EXPECT_FALSE(nav.current(1, true, kAdmission));
}

// While the starter refuses, start returns nullopt and answers the caller with a fixed error.
TEST_F(NavigationTest, AWatchdogThatCannotStartAnswersAtOnce) {
  watchdogs.refuse(true);
  EXPECT_FALSE(start(1));
  EXPECT_EQ(replies.of(1), "The native preview is unavailable.");
  // Nothing was left behind: the next request opens a transaction of its own.
  watchdogs.refuse(false);
  // The refused start still used generation 1, so the next transaction gets 2.
  EXPECT_EQ(start(2), 2u);
  nav.close();
  EXPECT_EQ(replies.of(2), navigation::kClosed);
  EXPECT_EQ(replies.of(1), "The native preview is unavailable.");
}

// The receiver's wait_for returns false when its time runs out while the sender lives, and true as
// soon as the sender is gone.
TEST(NavigationWatchdog, TheChannelWakesOnDisconnection) {
  auto [sender, receiver] = navigation::watchdog_channel();
  EXPECT_FALSE(receiver.wait_for(0ms));  // time is up at once while the transaction lives
  EXPECT_FALSE(receiver.disconnected());
  { auto dropped = std::move(sender); }
  EXPECT_TRUE(receiver.disconnected());
  EXPECT_TRUE(receiver.wait_for(std::chrono::hours(1)));  // returns at once
}

// With a 0ms timeout, the real thread expires as soon as it waits.
TEST(NavigationWatchdog, TheThreadAnswersATimeout) {
  // The real watchdog with no time to wait: its thread times the transaction out at once.
  Navigation nav;
  // The reply owns the promise: the watchdog thread may still be finishing the answer when the
  // test has read it.
  auto answer = std::make_shared<std::promise<std::string>>();
  // The promise is in a shared_ptr that the callback captures by value, so it outlives the test's
  // stack if the thread answers late.
  auto answered = answer->get_future();
  ASSERT_TRUE(nav.start(kHome, kAdmission, 0ms, TransactionKind::Play, 0,
                        [answer](Result<void> r) { answer->set_value(r ? std::string() : r.error()); }));
  // get blocks until the watchdog thread has set the answer.
  EXPECT_EQ(answered.get(), navigation::kTimedOut);
}

}  // namespace
}  // namespace qm::frame
