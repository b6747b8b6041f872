#pragma once
// The Build check of a saved page of the admitted primary runtime ("native:verify-build-page"):
// whether the page, as served, renders visible HTML on its own, first 1200 and then 390 points
// wide, 880 high, with the page's own scripts off.
//
// The check runs on a worker thread of its own and blocks it: each pass is posted to the main
// thread, where a passive page reader loads the page and runs the Build check script, and the
// verdict comes back through a channel with room for one answer; the worker waits at most 17
// seconds for it. The admission is asserted before the first pass, on the main thread before each
// load and after each pass, so that a check that straddles a change of runtime fails instead of
// answering for another page.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "frame/runtime.h"
#include "shell/context.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::build_verification {

inline constexpr std::string_view kChooseRoute = "Choose a saved route in the selected Astro runtime.";
inline constexpr std::string_view kNotOwned = "The selected Astro runtime does not own this Build page.";
inline constexpr std::string_view kChanged = "The selected Astro runtime changed during the Build page check.";
inline constexpr std::string_view kInvalidRoute = "Invalid Build route.";
inline constexpr std::string_view kInvalidOrigin = "Invalid Build origin.";
inline constexpr std::string_view kUnavailable = "The native Build check is unavailable.";
inline constexpr std::string_view kSilent = "The native Build check did not respond.";
inline constexpr std::string_view kMode = "detached-passive-ssr";

// The widths checked, in order, and the one height.
inline constexpr std::uint32_t kWidths[] = {1200, 390};
inline constexpr std::uint32_t kHeight = 880;
// How long the worker waits for one pass: the reader's own limit (15 s) and a margin for the
// main thread to get to it.
inline constexpr std::chrono::milliseconds kPassWait{17'000};

// A page admitted for a check.
struct Target {
  url::Url url;          // as the loopback URL check normalised it
  std::string root;      // the project root the service named
  std::uint64_t epoch = 0;  // the admission generation the primary had for (root, url)

  // The caller holds the admission lock.
  static Result<Target> make(const RuntimeAdmission& admission, std::string_view project_root,
                             std::string_view page_url);
};

// Whether the admission still gives the target's epoch (a poisoned lock: it does not).
Result<void> assert_target(Guarded<RuntimeAdmission>& admission, const Target& target);

// --- the one-slot channel a pass answers through ---

// What a pass answers: no sentence when the page rendered visible HTML.
using Verdict = std::optional<std::string>;

namespace detail {
struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Verdict> verdict;
  bool sender_gone = false;
  bool expired = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The main thread's end: one answer at most; dropping it unsent wakes the worker.
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
  Sender(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender();
  // Hands the verdict over; a second one, or one the worker no longer waits for, is dropped.
  void send(Verdict verdict);

 private:
  std::shared_ptr<detail::Slot> slot_;
};

// The worker's end.
class Receiver {
 public:
  enum class Status { Answered, Closed, TimedOut };
  struct Received {
    Status status = Status::TimedOut;
    Verdict verdict;  // when answered
  };
  explicit Receiver(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver();

  // Sleeps until the verdict arrives, the sender goes, or `limit` has passed.
  Received wait_for(std::chrono::milliseconds limit);
  // Sleeps until the verdict arrives, the sender goes, or someone calls `expire`.
  Received wait();
  // Ends a `wait` as timed out; any thread.
  std::function<void()> expiry() const;

 private:
  Received received(std::unique_lock<std::mutex>& lock) const;
  std::shared_ptr<detail::Slot> slot_;
};

std::pair<Sender, Receiver> channel();

// How the worker waits for one pass: at most `limit`. The application's waits on the real clock;
// tests give one of their own.
using Wait = std::function<Receiver::Received(Receiver& receiver, std::chrono::milliseconds limit)>;
Receiver::Received wait_on_clock(Receiver& receiver, std::chrono::milliseconds limit);

// The native completion of one pass (main thread): the context is a heap `Sender`, taken back here.
void render_reply(void* context, const char* failure);

// The check (worker thread): the reply object, or the first failure's sentence.
Result<json::Value> verify(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets,
                           std::string_view project_root, std::string_view page_url, const Wait& wait);

// The reply of a check that passed.
json::Value reply_object(const Target& target);

}  // namespace qm::frame::build_verification
