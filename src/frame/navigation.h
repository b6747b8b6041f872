#pragma once
// Navigation transactions: one pending request to show a page of the local runtime in a preview
// webview, answered exactly once, whether the page arrives, fails, is closed, cancelled, replaced,
// goes stale or runs out of time. Identical requests share the transaction and its answer.
//
// It knows nothing of webviews: callers report what happened (armed, positioned, page started or
// finished or failed, retained) and it decides when and how the transaction is answered. A watchdog per
// transaction bounds the wait; the timer that runs it is injected so that tests drive the time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/guarded.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {

namespace navigation {

inline constexpr std::string_view kUnavailable = "The native preview is unavailable.";
inline constexpr std::string_view kWaitForCurrent = "Wait for the current preview page to finish loading.";
inline constexpr std::string_view kRestorationReplaced = "A new Play request replaced the hidden page restoration.";
inline constexpr std::string_view kNavigatedAway = "The preview navigated away from the requested page.";
inline constexpr std::string_view kTimedOut = "Timed out loading the saved preview page.";
inline constexpr std::string_view kLoadFailed = "The preview could not load the requested page.";
inline constexpr std::string_view kClosed = "The saved preview page was closed.";
inline constexpr std::string_view kPanCancelled = "QM-NATIVE-PAN-CANCELLED";
inline constexpr std::string_view kRuntimeChanged = "The selected Astro runtime changed before opening the preview.";

// How long a preview page may take to be placed and loaded; every caller passes it.
inline constexpr std::chrono::milliseconds kTimeout{10'000};
// Callers that may wait on one transaction: more identical requests than this are a runaway page.
inline constexpr std::size_t kMaxReplies = 8;

enum class TransactionKind : std::uint8_t {
  Play = 0,
  KeepPlay = 1,     // Play that may keep the page the reused live frame already shows
  Restoration = 2,  // the hidden live frame goes back to the site page after Play
  HandPlay = 3,     // Play of a page opened for the native Pan hand
};

// One waiting caller: called once with success or one sentence.
using ReplyCallback = std::function<void(Result<void>)>;

namespace detail {
struct WatchdogLink {
  std::mutex mutex;
  std::condition_variable disconnected_signal;
  bool disconnected = false;
};
}  // namespace detail

class WatchdogReceiver;

// The transaction's end of its watchdog channel. Nothing is ever sent: dropping it (with the
// answered transaction) disconnects the channel and frees the watchdog.
class WatchdogSender {
 public:
  WatchdogSender(WatchdogSender&& other) noexcept : link_(std::move(other.link_)) {}
  WatchdogSender& operator=(WatchdogSender&& other) noexcept;
  WatchdogSender(const WatchdogSender&) = delete;
  WatchdogSender& operator=(const WatchdogSender&) = delete;
  ~WatchdogSender() { disconnect(); }

 private:
  friend std::pair<WatchdogSender, WatchdogReceiver> watchdog_channel();
  explicit WatchdogSender(std::shared_ptr<detail::WatchdogLink> link) : link_(std::move(link)) {}
  void disconnect();
  std::shared_ptr<detail::WatchdogLink> link_;
};

// The watchdog's end: learns, without polling, when the transaction has been answered.
class WatchdogReceiver {
 public:
  // True as soon as the sender is gone; false when the time ran out first.
  bool wait_for(std::chrono::steady_clock::duration limit) const;
  bool disconnected() const;

 private:
  friend std::pair<WatchdogSender, WatchdogReceiver> watchdog_channel();
  explicit WatchdogReceiver(std::shared_ptr<detail::WatchdogLink> link) : link_(std::move(link)) {}
  std::shared_ptr<detail::WatchdogLink> link_;
};

std::pair<WatchdogSender, WatchdogReceiver> watchdog_channel();

// Starts one watchdog without waiting for it: it waits on `receiver` for at most `timeout` and,
// when the time runs out first, calls `expired` once. False when it cannot be started.
using WatchdogStarter =
    std::function<bool(WatchdogReceiver receiver, std::chrono::milliseconds timeout, std::function<void()> expired)>;

// The application's watchdog: one short-lived thread per transaction in a timed wait.
bool start_watchdog_thread(WatchdogReceiver receiver, std::chrono::milliseconds timeout,
                           std::function<void()> expired);

struct Transaction {
  WatchdogSender watchdog;
  TransactionKind kind = TransactionKind::Play;
  std::uint64_t hand = 0;  // compared only for HandPlay
  url::Url url;
  std::vector<ReplyCallback> replies;  // in arrival order
  std::optional<std::string> label;    // the webview armed to load the page
  std::uint64_t generation = 0;
  std::uint64_t admission = 0;  // page events must carry the same value
  bool committed = false;
  bool finished = false;  // only while committed
  bool positioned = false;

  // Calls every reply once, in arrival order, each with its own copy of the answer; the watchdog
  // channel disconnects when the transaction is dropped afterwards.
  void reply(const Result<void>& result) &&;
};

struct State {
  std::optional<Transaction> transaction;
  std::uint64_t counter = 0;  // generation of the most recently started transaction
};

}  // namespace navigation

// A shared handle to one navigation state: copies share it. Every operation locks the state for a
// short section and answers only after the lock is released, on the calling thread, so a reply may
// call back into the same navigation. The state lock is a leaf: nothing else is locked under it.
class Navigation {
 public:
  explicit Navigation(navigation::WatchdogStarter starter = navigation::start_watchdog_thread);

  // Opens a transaction (answering a hidden restoration it replaces), joins an identical pending
  // one, or refuses. Answers the new transaction's generation only when one was created; otherwise
  // the reply has been queued or already answered, and the caller stops.
  std::optional<std::uint64_t> start(const url::Url& url, std::uint64_t admission, std::chrono::milliseconds timeout,
                                     navigation::TransactionKind kind, std::uint64_t hand,
                                     navigation::ReplyCallback reply);
  // Binds the pending transaction of this generation to the webview that will load the page.
  Result<void> arm(std::uint64_t generation, std::string label);
  // The placement result for this generation: an error answers with it, success marks it placed.
  void positioned(std::uint64_t generation, Result<void> result);
  // A page-load event (started or finished) of a preview webview.
  void page_event(std::string_view label, std::uint64_t admission, bool finished, const url::Url& url);
  // A load of a preview webview failed (an error page shown in its place is such a failure too):
  // the transaction armed to that webview fails when the load was of its page, or came after its
  // page started loading (a redirect of it). A failure of an earlier load leaves it waiting.
  void page_failed(std::string_view label, std::uint64_t admission, const url::Url& url);
  // A KeepPlay transaction whose armed frame already shows the page: only the placement remains.
  Result<void> retained(std::uint64_t generation, std::string_view label, const url::Url& url);
  // Whether the transaction of this generation is still the pending one, under this admission,
  // with the caller's target still admitted. Changes nothing.
  Result<void> current(std::uint64_t generation, bool still_admitted, std::uint64_t admission) const;
  // The webview with this label is being detached or replaced.
  void detach(std::string_view label);
  void close();
  // The stage let go of the native Pan hand with this id.
  void cancel_hand(std::uint64_t hand);
  // Stale frames are being retired: the pending transaction stays only when its page belongs to
  // the admitted primary runtime (`owned_by_primary`, which must neither lock nor call back) and it
  // was started under the admission's current generation.
  void retire(const std::function<bool(const url::Url&)>& owned_by_primary, std::uint64_t admission_generation);

 private:
  using SharedState = std::shared_ptr<Guarded<navigation::State>>;
  SharedState state_;
  navigation::WatchdogStarter starter_;
};

}  // namespace qm::frame
