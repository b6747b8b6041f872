/*
 * Keeps at most one pending navigation transaction in a lock-guarded State and answers it once,
 * outside the lock. Each Navigation entry point runs a short closure through `locked`, which
 * yields an Outcome: a transaction taken out with a failure sentence (`take`) or with success once
 * it is both positioned and finished (`settle`); `deliver` then calls its replies after the lock
 * is gone. A generation drawn from the state's counter names each transaction, so late reports and
 * timeouts of an earlier one are ignored. Each transaction holds the sender end of a watchdog
 * channel, and dropping the answered transaction wakes its watchdog before the timeout.
 */
#include "frame/navigation.h"

#include <exception>

#include "support/threads.h"

namespace qm::frame {

namespace navigation {

// The current link is disconnected before being overwritten, so a watchdog waiting on the replaced
// sender wakes now instead of running to its timeout.
WatchdogSender& WatchdogSender::operator=(WatchdogSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    link_ = std::move(other.link_);
  }
  return *this;
}

// A moved-from sender has no link and does nothing here, which keeps the destructor harmless after
// a move. The flag is set under the mutex so a waiter between its predicate check and its sleep
// cannot miss it.
void WatchdogSender::disconnect() {
  if (!link_) return;
  {
    std::lock_guard lock(link_->mutex);
    link_->disconnected = true;
  }
  link_->disconnected_signal.notify_all();
  link_.reset();
}

// The predicate form rechecks the flag after spurious wakeups and returns its final value: true
// once disconnected, false when `limit` passed first.
bool WatchdogReceiver::wait_for(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(link_->mutex);
  return link_->disconnected_signal.wait_for(lock, limit, [&] { return link_->disconnected; });
}

bool WatchdogReceiver::disconnected() const {
  std::lock_guard lock(link_->mutex);
  return link_->disconnected;
}

// Both ends share one link, so the receiver's flag stays readable after the sender and its
// transaction are gone.
std::pair<WatchdogSender, WatchdogReceiver> watchdog_channel() {
  auto link = std::make_shared<detail::WatchdogLink>();
  return {WatchdogSender(link), WatchdogReceiver(link)};
}

bool start_watchdog_thread(WatchdogReceiver receiver, std::chrono::milliseconds timeout,
                           std::function<void()> expired) {
  // The thread owns the receiver and the callback; `expired` runs only when the wait ended without
  // a disconnect. The result is whatever `start_detached` reports.
  return start_detached([receiver = std::move(receiver), timeout, expired = std::move(expired)] {
    if (!receiver.wait_for(timeout)) expired();
  });
}

void Transaction::reply(const Result<void>& result) && {
  // Moving into a local destroys the transaction, and with it the watchdog sender, when this
  // returns, after every reply has run.
  Transaction done = std::move(*this);
  for (auto& callback : done.replies) {
    // Each callback takes its answer by value, so it gets a fresh copy to move from.
    Result<void> own = result;
    callback(std::move(own));
  }
}

}  // namespace navigation

namespace {

using navigation::State;
using navigation::Transaction;
using navigation::TransactionKind;

// A transaction taken out of the state, with the answer it gets once the lock is released.
struct Answer {
  Transaction transaction;
  Result<void> result;
};
using Outcome = std::optional<Answer>;

// Requires an engaged transaction; every caller checks this first. The reset is needed because a
// moved-from optional is still engaged.
Outcome take(State& s, std::string_view sentence) {
  Outcome out(Answer{std::move(*s.transaction), fail(std::string(sentence))});
  s.transaction.reset();
  return out;
}

// The page has been placed and has finished loading: whatever completes the pair answers.
Outcome settle(State& s) {
  // Both halves must be in, in either order: a page that finishes first is answered by the later
  // placement, and the reverse.
  if (!s.transaction || !s.transaction->positioned || !s.transaction->finished) return std::nullopt;
  Outcome out(Answer{std::move(*s.transaction), Result<void>()});
  s.transaction.reset();
  return out;
}

// Runs `fn` under the state lock. A poisoned lock, or an exception in the section (which poisons
// it), answers none: nothing is thrown to the caller.
template <class F> auto locked(Guarded<State>& state, F&& fn) -> decltype(state.with(std::forward<F>(fn))) {
  try {
    return state.with(std::forward<F>(fn));
  } catch (...) {
    return std::nullopt;
  }
}

// Answers after the lock has been released.
void deliver(std::optional<Outcome> outcome) {
  // The outer optional is empty when the lock section failed, the inner one when there is nothing
  // to answer.
  if (outcome && *outcome) std::move((*outcome)->transaction).reply((*outcome)->result);
}

void positioned_in(Guarded<State>& state, std::uint64_t generation, Result<void> result) {
  deliver(locked(state, [&](State& s) -> Outcome {
    // A report or timeout for another generation leaves the pending transaction alone, though
    // `settle` still runs. The watchdog's timeout arrives here as a failed placement.
    if (s.transaction && s.transaction->generation == generation) {
      if (!result) return take(s, result.error());
      s.transaction->positioned = true;
    }
    return settle(s);
  }));
}

// URLs match on `href` alone.
bool same_url(const url::Url& a, const url::Url& b) { return a.href == b.href; }

}  // namespace

// The state sits behind a shared_ptr so watchdog callbacks can hold it weakly.
Navigation::Navigation(navigation::WatchdogStarter starter)
    : state_(std::make_shared<Guarded<State>>()), starter_(std::move(starter)) {}

std::optional<std::uint64_t> Navigation::start(const url::Url& url, std::uint64_t admission,
                                               std::chrono::milliseconds timeout, TransactionKind kind,
                                               std::uint64_t hand, navigation::ReplyCallback reply) {
  enum class Opened { Joined, Refused, Created };
  std::optional<Transaction> replaced;
  std::optional<navigation::WatchdogReceiver> receiver;
  std::uint64_t generation = 0;
  // Set once the reply has been moved into the state: if the section then failed, calling the
  // moved-from callback again must be avoided.
  bool reply_taken = false;
  const auto opened = locked(*state_, [&](State& s) {
    if (s.transaction) {
      Transaction& pending = *s.transaction;
      // A pending Restoration gives way to any other kind; an identical request joins, up to
      // kMaxReplies callers, so an eighth joins and a ninth is refused; anything else is refused.
      if (kind != TransactionKind::Restoration && pending.kind == TransactionKind::Restoration) {
        // Moving out of the optional leaves it engaged, hence the reset.
        replaced = std::move(s.transaction);
        s.transaction.reset();
      } else if (same_url(pending.url, url) && pending.admission == admission && pending.kind == kind &&
                 (kind != TransactionKind::HandPlay || pending.hand == hand) &&
                 pending.replies.size() < navigation::kMaxReplies) {
        pending.replies.push_back(std::move(reply));
        reply_taken = true;
        return Opened::Joined;
      } else {
        return Opened::Refused;
      }
    }
    auto [sender, watchdog_end] = navigation::watchdog_channel();
    // The generation stored here, counter + 1, is the value `++s.counter` yields below.
    Transaction t{std::move(sender), kind, hand, url, {}, std::nullopt, s.counter + 1, admission, false, false, false};
    t.replies.reserve(navigation::kMaxReplies);
    t.replies.push_back(std::move(reply));
    reply_taken = true;
    s.transaction = std::move(t);
    generation = ++s.counter;
    receiver = std::move(watchdog_end);
    return Opened::Created;
  });

  // The replaced restoration is answered even when the section later failed.
  if (replaced) std::move(*replaced).reply(fail(std::string(navigation::kRestorationReplaced)));
  if (!opened) {
    if (!reply_taken) reply(fail(std::string(navigation::kUnavailable)));
    return std::nullopt;
  }
  if (*opened == Opened::Refused) {
    reply(fail(std::string(navigation::kWaitForCurrent)));
    return std::nullopt;
  }
  // A joined caller is answered with the shared transaction, so nothing more is started.
  if (*opened == Opened::Joined) return std::nullopt;

  // Held weakly so a pending watchdog does not keep the state alive; once it is gone, the timeout
  // is dropped.
  std::weak_ptr<Guarded<State>> weak = state_;
  // An empty starter counts as a failed start.
  const bool watching = starter_ && starter_(std::move(*receiver), timeout, [weak, generation] {
    if (const auto state = weak.lock()) positioned_in(*state, generation, fail(std::string(navigation::kTimedOut)));
  });
  if (watching) return generation;
  // Without a watchdog nothing would bound the wait: answer everyone now rather than never.
  deliver(locked(*state_, [&](State& s) -> Outcome {
    // Another call may have answered this transaction between the two lock sections.
    if (!s.transaction || s.transaction->generation != generation) return std::nullopt;
    return take(s, navigation::kUnavailable);
  }));
  return std::nullopt;
}

Result<void> Navigation::arm(std::uint64_t generation, std::string label) {
  const auto armed = locked(*state_, [&](State& s) {
    // The transaction was answered or replaced since it was started.
    if (!s.transaction || s.transaction->generation != generation) return false;
    s.transaction->label = std::move(label);
    return true;
  });
  // A failed lock section reads as a runtime change too.
  if (!armed || !*armed) return fail(std::string(navigation::kRuntimeChanged));
  return {};
}

void Navigation::positioned(std::uint64_t generation, Result<void> result) {
  positioned_in(*state_, generation, std::move(result));
}

void Navigation::page_event(std::string_view label, std::uint64_t admission, bool finished, const url::Url& url) {
  deliver(locked(*state_, [&](State& s) -> Outcome {
    Transaction* t = s.transaction ? &*s.transaction : nullptr;
    // Events for another admission or webview leave the transaction alone.
    if (t && t->admission == admission && t->label && *t->label == label) {
      if (finished) {
        // A finish counts only after a matching start and on the same URL; otherwise it clears
        // `finished`.
        t->finished = t->committed && same_url(url, t->url);
      } else if (!same_url(url, t->url)) {
        // A start of a different URL means the webview left the requested page.
        return take(s, navigation::kNavigatedAway);
      } else {
        // A matching start, such as a reload, commits and waits for a new finish.
        t->committed = true;
        t->finished = false;
      }
    }
    return settle(s);
  }));
}

void Navigation::page_failed(std::string_view label, std::uint64_t admission, const url::Url& url) {
  deliver(locked(*state_, [&](State& s) -> Outcome {
    const Transaction* t = s.transaction ? &*s.transaction : nullptr;
    // A failure of a load begun before the page's own start, and for another URL, is left alone.
    if (t && t->admission == admission && t->label && *t->label == label && (t->committed || same_url(url, t->url))) {
      return take(s, navigation::kLoadFailed);
    }
    return settle(s);
  }));
}

Result<void> Navigation::retained(std::uint64_t generation, std::string_view label, const url::Url& url) {
  bool kept = false;
  deliver(locked(*state_, [&](State& s) -> Outcome {
    Transaction* t = s.transaction ? &*s.transaction : nullptr;
    // Only a KeepPlay transaction of this generation, armed to this label and showing this URL,
    // can be retained.
    if (!t || t->generation != generation || t->kind != TransactionKind::KeepPlay || !t->label ||
        *t->label != label || !same_url(url, t->url)) {
      return std::nullopt;
    }
    t->committed = true;
    t->finished = true;
    kept = true;
    // Normally the placement is still to come; if it came first, the pair is complete now.
    return settle(s);
  }));
  if (!kept) return fail(std::string(navigation::kRuntimeChanged));
  return {};
}

Result<void> Navigation::current(std::uint64_t generation, bool still_admitted, std::uint64_t admission) const {
  const auto pending = locked(*state_, [&](State& s) {
    return s.transaction && s.transaction->generation == generation && s.transaction->admission == admission;
  });
  // A failed lock section, a newer transaction or a lost admission all report a runtime change.
  if (!pending || !*pending || !still_admitted) return fail(std::string(navigation::kRuntimeChanged));
  return {};
}

void Navigation::detach(std::string_view label) {
  deliver(locked(*state_, [&](State& s) -> Outcome {
    if (s.transaction && s.transaction->label && *s.transaction->label == label) {
      // The detached webview can no longer load the page.
      return take(s, navigation::kRuntimeChanged);
    }
    return settle(s);
  }));
}

void Navigation::close() {
  deliver(locked(*state_, [&](State& s) -> Outcome {
    if (!s.transaction) return std::nullopt;
    return take(s, navigation::kClosed);
  }));
}

void Navigation::cancel_hand(std::uint64_t hand) {
  deliver(locked(*state_, [&](State& s) -> Outcome {
    // Only a HandPlay transaction for this hand is cancelled.
    if (s.transaction && s.transaction->kind == TransactionKind::HandPlay && s.transaction->hand == hand) {
      return take(s, navigation::kPanCancelled);
    }
    return settle(s);
  }));
}

void Navigation::retire(const std::function<bool(const url::Url&)>& owned_by_primary,
                        std::uint64_t admission_generation) {
  deliver(locked(*state_, [&](State& s) -> Outcome {
    if (!s.transaction) return std::nullopt;
    // `owned_by_primary` runs under the state lock, which is why it must not lock or call back.
    if (s.transaction->admission != admission_generation || !owned_by_primary(s.transaction->url)) {
      return take(s, navigation::kRuntimeChanged);
    }
    return settle(s);
  }));
}

}  // namespace qm::frame
