#pragma once
// The element selection session of the preview surface: at most one active pick (which webview,
// which project root and lease, the page's armed document, the saved locator, how far the pick
// went) and at most one reconcile grant, each under its own lock. Page loads and replacements of a
// frame end the session on it; cancels and failures end the session of one pair; a change of the
// runtime admission, hiding the preview, the stage's first lease and fullscreen end both. A
// session is always retired after its lock is released.
//
// Lock order: the active session, then the grant; never the other way round.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/selection/document.h"
#include "frame/selection/grant.h"
#include "shell/app.h"
#include "support/guarded.h"

namespace qm::frame::selection {

// How far a session's pick went.
enum PickState : std::uint8_t { kNew = 0, kArmed = 1, kWaiting = 2, kHighlighted = 3 };

struct Active {
  std::shared_ptr<shell::Webview> webview;  // its label identifies the session's frame
  std::string lease;                        // 32 hexadecimal digits; the ticket of the border too
  std::string project_root;
  std::optional<SelectionDocument> document;
  std::optional<ReconcileLocator> locator;
  std::uint8_t pick_state = kNew;

  std::string_view label() const { return webview ? std::string_view(webview->label()) : std::string_view(); }
  // Both texts byte for byte (letter case of the lease included).
  bool owned_by(std::string_view root, std::string_view id) const { return project_root == root && lease == id; }
  // Ends a session already taken out: cancels its page document, then removes its border.
  // Failures of either are ignored.
  static void retire(const Active& session);
};

class Selections {
 public:
  Selections() : clock_([] { return std::chrono::steady_clock::now(); }) {}

  // Ends the session on the frame with this label; the grant stays.
  void clear_view(std::string_view label);
  // Ends the session of this pair, then drops the grant of this pair.
  void clear_lease(std::string_view project_root, std::string_view lease);
  // Ends the session and drops the grant, whatever they are.
  void clear_all();

  Guarded<std::optional<Active>>& active() { return active_; }
  Guarded<std::optional<ReconcileGrant>>& grant() { return grant_; }

  std::chrono::steady_clock::time_point now() const { return clock_(); }
  // Tests drive the grant's expiry with their own clock; set before any request.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  // Takes the session out when `matches` holds for it, then retires it outside the lock.
  template <class Matches> void end_if(Matches&& matches) {
    auto taken = active_.with([&](std::optional<Active>& a) {
      std::optional<Active> out;
      if (a && matches(*a)) {
        out = std::move(a);
        a.reset();
      }
      return out;
    });
    if (taken && *taken) Active::retire(**taken);
  }

  Guarded<std::optional<Active>> active_;
  Guarded<std::optional<ReconcileGrant>> grant_;
  Clock clock_;
};

}  // namespace qm::frame::selection
