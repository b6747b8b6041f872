#pragma once
// The fullscreen part of the preview surface: the one lease record, the native side of an attached
// fullscreen, the shell page that hosts its header, and the retirement counter through which other
// parts end a fullscreen and cancel opens still on their way. The sentences every fullscreen step
// answers with live here too.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "frame/fullscreen/state.h"
#include "qm/fullscreen.h"
#include "support/guarded.h"

namespace qm::shell {
class Subscriptions;
class Webview;
}  // namespace qm::shell

namespace qm::frame::fullscreen {

using state::Lease;
using state::Owner;
using state::Phase;
using state::State;

inline constexpr std::string_view kInvalidRequest = "Invalid native fullscreen request.";
inline constexpr std::string_view kClosePlay = "Close Play, then open fullscreen from View site.";
inline constexpr std::string_view kStartPreview = "Start the website preview, then open fullscreen.";
inline constexpr std::string_view kPreviewChanged = "The selected Astro preview changed.";
inline constexpr std::string_view kAnotherOwner = "Another preview already owns fullscreen.";
inline constexpr std::string_view kInactiveWindow = "Open fullscreen from the active Desktop window.";
inline constexpr std::string_view kWindowUnreadable = "The current native window cannot present fullscreen.";
inline constexpr std::string_view kHeaderUnavailable = "The Desktop fullscreen header is unavailable.";
inline constexpr std::string_view kDidNotEnter = "The Desktop window did not enter fullscreen.";
inline constexpr std::string_view kNoInput = "The current WebKit document cannot own fullscreen input.";
inline constexpr std::string_view kNoHeaderFocus = "The current Desktop header could not regain focus.";
inline constexpr std::string_view kTooSmall = "The current fullscreen layout is too small.";
inline constexpr std::string_view kCannotPosition = "The current WebKit frame cannot be positioned fullscreen.";
inline constexpr std::string_view kNativeUnavailable = "The current native WebKit frame is unavailable.";
// Written once to standard error by a close that could not put the window's frame back.
inline constexpr std::string_view kRestoreLine =
    "QM-PREVIEW-FULLSCREEN-RESTORE: the native window frame changed during restore.\n";

// The shell page's header strip above a fullscreen preview, in points.
inline constexpr double kHeaderHeight = 40;
// The event that tells the shell page about every change.
inline constexpr std::string_view kChangedEvent = "preview-fullscreen:changed";

using WindowState = qm_fullscreen_window_state;

// The owning handle of one native observer: ends it exactly once, explicitly or when dropped.
class Observation {
 public:
  Observation() = default;
  explicit Observation(qm_fullscreen_observer* observer) : observer_(observer) {}
  Observation(Observation&& other) noexcept : observer_(other.observer_) { other.observer_ = nullptr; }
  Observation& operator=(Observation&& other) noexcept {
    if (this != &other) {
      end();
      observer_ = other.observer_;
      other.observer_ = nullptr;
    }
    return *this;
  }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  ~Observation() { end(); }

  void end() {
    if (observer_ != nullptr) qm_end_fullscreen_observation(observer_);
    observer_ = nullptr;
  }
  explicit operator bool() const { return observer_ != nullptr; }

 private:
  qm_fullscreen_observer* observer_ = nullptr;
};

// The native side of an attached fullscreen.
struct Attached {
  std::shared_ptr<shell::Webview> webview;  // the preview
  WindowState window{};                     // the window as the open found it, before any switch
  Observation observation;
};

// The shell page's webview, which hosts the header, and the page's event subscriptions.
struct Header {
  std::shared_ptr<shell::Webview> shell;
  std::shared_ptr<shell::Subscriptions> subscriptions;
};

// What an open may go on with: the live preview, the owner it would have and its current URL.
struct Ready {
  std::shared_ptr<shell::Webview> webview;
  Owner owner;
  std::string url;
};

class Fullscreen {
 public:
  Guarded<State>& state() { return state_; }
  Guarded<std::optional<Attached>>& attached() { return attached_; }
  std::atomic<std::uint64_t>& retirements() { return retirements_; }

  // Stores the header once; false (and nothing stored) on every later call.
  bool bind(Header header);
  // The header once bound; null before.
  const Header* header() const { return bound_.load(std::memory_order_acquire) ? &header_ : nullptr; }

  // Guards: true while a lease exists in any phase. A poisoned lock leaves the state unknown, so
  // these answer true and whatever they guard is refused rather than let through.
  bool owns_frame() const;
  bool owns_view(std::string_view label) const;
  // A copy of the lease in any phase; none when there is none or the lock is poisoned.
  std::optional<Lease> current() const;
  // A copy of the lease of that number while it is open; none otherwise or on a poisoned lock.
  std::optional<Lease> open(std::uint64_t lease) const;

 private:
  mutable Guarded<State> state_;
  Guarded<std::optional<Attached>> attached_;
  std::mutex bind_mutex_;
  std::atomic<bool> bound_{false};
  Header header_;
  std::atomic<std::uint64_t> retirements_{0};
};

}  // namespace qm::frame::fullscreen
