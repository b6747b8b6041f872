// Opening and closing the preview fullscreen on the main thread, the window's events while it is
// open, and the observer's callbacks. The state lock and the attached lock are taken one at a time
// and never held across a native call or a publication.
#include "frame/fullscreen/transaction.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "frame/placement.h"
#include "frame/surface.h"
#include "qm/fullscreen.h"

namespace qm::frame {

using fullscreen::Attached;
using fullscreen::Lease;
using fullscreen::Observation;
using fullscreen::Phase;
using fullscreen::State;
using fullscreen::WindowState;
using fullscreen::authorization::Scope;
namespace transaction = fullscreen::transaction;

namespace {

std::string text(std::string_view sentence) { return std::string(sentence); }

// Open is refused when the retirement count has moved past the value the caller read.
bool expected_counter(fullscreen::Fullscreen& f, std::uint64_t counter) {
  return f.retirements().load(std::memory_order_acquire) == counter;
}

// Moves the record out and leaves the slot empty under one lock, so only one caller gets it. A
// failed lock counts as no record.
std::optional<Attached> take_attached(fullscreen::Fullscreen& f) {
  return f.attached()
      .with([](std::optional<Attached>& a) {
        std::optional<Attached> out = std::move(a);
        a.reset();
        return out;
      })
      .value_or(std::nullopt);
}

// Flushes at once so the line reaches stderr even if the process ends soon after.
void warn_restore() {
  std::fwrite(fullscreen::kRestoreLine.data(), 1, fullscreen::kRestoreLine.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

namespace fullscreen::transaction {

// The height must exceed the header by at least one point, so the preview is never zero high.
// Example: 800 x 600 places the preview at x 0, y kHeaderHeight, 800 wide and 600 − kHeaderHeight
// high. A NaN or infinite size gives none.
std::optional<qm_placement> placement(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < kHeaderHeight + 1) return std::nullopt;
  const double below = height - kHeaderHeight;
  return qm_placement{0, kHeaderHeight, width, below, width, below, 1, 0, 0};
}

// Each step fails with its own message: the layout size cannot be read, the layout is too small,
// or the native placement fails.
Result<void> position(qm_window window, qm_webview preview) {
  double width = 0, height = 0;
  if (!qm_shell_layout_size(window, &width, &height)) return fail(text(placement::kLayoutUnavailable));
  const auto placed = placement(width, height);
  if (!placed) return fail(text(kTooSmall));
  if (!qm_place_frame(preview, *placed)) return fail(text(kCannotPosition));
  return {};
}

Result<WindowState> read_window(qm_window window) {
  WindowState state{};
  if (!qm_fullscreen_window(window, &state)) return fail(text(kWindowUnreadable));
  return state;
}

bool restore_exact_frame(const WindowState& saved, qm_window window) { return qm_restore_fullscreen_window(window, &saved); }

// Returning true marks the key as handled. Tab is swallowed with no action and Escape closes the
// lease. Any other key, or a lease that is no longer active or whose owner has no runtime, passes
// through.
bool key(void* raw, std::uint32_t code) {
  const auto* context = static_cast<const Context*>(raw);
  const auto surface = context->surface.lock();
  if (!surface) return false;
  const auto lease = surface->active_fullscreen(context->lease);
  if (!lease || !surface->fullscreen_runtime(lease->owner)) return false;
  if (code == QM_FULLSCREEN_KEY_TAB) return true;
  if (code == QM_FULLSCREEN_KEY_ESCAPE) {
    surface->close_fullscreen(context->lease, std::nullopt);
    return true;
  }
  return false;
}

// A navigation inside the preview. A URL that does not parse, an owner with no runtime, or a route
// the authorization refuses closes the fullscreen. Otherwise the new route is stored.
void location(void* raw, const char* href) {
  const auto* context = static_cast<const Context*>(raw);
  const auto surface = context->surface.lock();
  if (!surface) return;
  const auto lease = surface->active_fullscreen(context->lease);
  if (!lease) return;
  // The URL parser refuses text that is not valid UTF-8.
  const auto url = href != nullptr ? url::parse(href) : std::nullopt;
  const auto runtime = url ? surface->fullscreen_runtime(lease->owner) : std::nullopt;
  const auto route = runtime ? authorization::route(*runtime, *url) : std::nullopt;
  if (!route) return surface->close_fullscreen(context->lease, std::nullopt);
  const auto changed = surface->fullscreen().state().with([&](State& s) { return s.route(context->lease, *route); });
  // `route` answers false for an unchanged route or a lease that is not Open, so only a real
  // change is published.
  if (changed && *changed) surface->publish_fullscreen();
}

// Frees the Context that attach_fullscreen allocated for the observer.
void release(void* raw) { delete static_cast<Context*>(raw); }

}  // namespace fullscreen::transaction

// The watch captures the surface weakly, so it does not keep the surface alive. A destroyed window
// forgets the lease, and a resize or scale change posts a new placement.
void Surface::bind_fullscreen(const std::shared_ptr<Webview>& shell, const std::shared_ptr<Subscriptions>& subscriptions) {
  if (!fullscreen_.bind(fullscreen::Header{shell, subscriptions})) return;
  const auto window = app_->window(window_label_);
  if (!window) return;
  window->watch([weak = weak_from_this()](shell::WindowEvent event) {
    const auto surface = weak.lock();
    if (!surface) return;
    if (event == shell::WindowEvent::Destroyed) return surface->forget_fullscreen();
    if (event != shell::WindowEvent::Resized && event != shell::WindowEvent::ScaleChanged) return;
    // A resize arrives while the toolkit is still laying the window out, when a new placement of the
    // preview would not be laid out any more: the preview is placed again right after.
    (void)shell::App::post([weak] {
      if (const auto later = weak.lock()) later->resize_fullscreen();
    });
  });
}

// An already-open lease with the same owner answers its current snapshot, so a repeated open
// changes nothing. A different owner fails. A moved retirement count answers {"active": false}
// rather than an error.
Result<json::Value> Surface::open_fullscreen(const Scope& scope, std::uint64_t counter) {
  if (!expected_counter(fullscreen_, counter)) return fullscreen::snapshot(std::nullopt, false);
  auto ready = ready_fullscreen(scope);
  if (!ready) return fail(std::move(ready.error()));
  const auto open = fullscreen_.state().with([](State& s) -> std::optional<Lease> {
    if (!s.active || s.active->phase != Phase::Open) return std::nullopt;
    return s.active;
  });
  if (!open) return fail(kPoisonedLock);
  if (*open) {
    if ((*open)->owner == ready->owner) return fullscreen::snapshot(*open, true);
    return fail(text(fullscreen::kPreviewChanged));
  }
  auto saved = transaction::read_window(window_);
  if (!saved) return fail(std::move(saved.error()));
  // The saved window state is taken before any change, so close can restore the exact frame later.
  if (!saved->owns_input) return fail(text(fullscreen::kInactiveWindow));
  const auto runtime = fullscreen_runtime(ready->owner);
  if (!runtime) return fail(text(fullscreen::kPreviewChanged));
  const auto current = url::parse(ready->url);
  auto route = current ? fullscreen::authorization::route(*runtime, *current) : std::nullopt;
  if (!route) return fail(text(fullscreen::kPreviewChanged));
  // The open switches the window into simple fullscreen only when the window is in neither mode. A
  // window already in native fullscreen is left as it is.
  const bool presents = !saved->full_screen && !saved->simple;
  const auto begun =
      fullscreen_.state().with([&](State& s) { return s.begin(ready->owner, presents, std::move(*route)); });
  if (!begun) return fail(kPoisonedLock);
  // `begin` refuses while any lease exists, including one still Opening or Closing.
  if (!*begun) return fail(text(fullscreen::kAnotherOwner));
  const std::uint64_t lease = **begun;

  auto observation = attach_fullscreen(ready->webview, lease, *saved, presents);
  // This placeholder is replaced on both branches below.
  Result<json::Value> result = fail(std::string());
  if (observation) {
    result = commit_fullscreen(ready->webview, *saved, ready->owner, counter, lease, std::move(*observation));
  } else {
    result = fail(std::move(observation.error()));
  }
  // `saved` is passed as the fallback, so a failure before commit stored the Attached record still
  // leaves simple fullscreen and restores the frame.
  if (!result) close_fullscreen(lease, *saved);
  return result;
}

// The Attached record is stored first, so any close from here on finds the observation to end and
// the preview to hide. Every check after it is a commit that fails into the caller's close.
Result<json::Value> Surface::commit_fullscreen(const std::shared_ptr<Webview>& preview, const WindowState& saved,
                                               const fullscreen::Owner& owner, std::uint64_t counter,
                                               std::uint64_t lease, Observation observation) {
  const std::string changed = text(fullscreen::kPreviewChanged);
  std::optional<Attached> replaced;
  const auto stored = fullscreen_.attached().with([&](std::optional<Attached>& a) {
    replaced = std::move(a);
    a = Attached{preview, saved, std::move(observation)};
  });
  // A previous record's observation ends here, outside the lock.
  replaced.reset();
  if (!stored) return fail(kPoisonedLock);
  // The native calls since open checked these may have let the preview or the admission change, so
  // both are checked again.
  if (!fullscreen_runtime(owner) || !expected_counter(fullscreen_, counter)) return fail(changed);
  // The route is read again from the preview's current URL because the page may have navigated
  // during attach.
  const auto current = preview->url();
  if (!current) return fail(text(fullscreen::kNativeUnavailable));
  const auto runtime = fullscreen_runtime(owner);
  const auto url = url::parse(*current);
  const auto route = runtime && url ? fullscreen::authorization::route(*runtime, *url) : std::nullopt;
  if (!route) return fail(changed);
  const auto committed = fullscreen_.state().with([&](State& s) {
    // A close that ran in between has moved the lease to Closing, so it is not reopened.
    if (!s.active || s.active->lease != lease || s.active->phase != Phase::Opening) return false;
    s.active->phase = Phase::Open;
    (void)s.route(lease, *route);
    return true;
  });
  if (!committed || !*committed) return fail(changed);
  const auto active = active_fullscreen(lease);
  if (!active) return fail(changed);
  publish_fullscreen();
  return fullscreen::snapshot(*active, true);
}

// The order is: enter simple fullscreen if this open presents, then check that the window still
// owns input, is on the saved screen and is in a fullscreen mode. After that, clear selections and
// invalidate cutouts, install the key and location observer, focus the shell header, and place the
// preview.
Result<Observation> Surface::attach_fullscreen(const std::shared_ptr<Webview>& preview, std::uint64_t lease,
                                               const WindowState& saved, bool presents) {
  const fullscreen::Header* header = fullscreen_.header();
  if (header == nullptr) return fail(text(fullscreen::kHeaderUnavailable));
  if (presents && !qm_window_simple_fullscreen(window_, true)) return fail(text(fullscreen::kWindowUnreadable));
  const auto now = transaction::read_window(window_);
  if (!now) return fail(now.error());
  // A presenting open needs simple fullscreen. A non-presenting open accepts the window's native
  // fullscreen as well.
  const bool entered = now->simple || (!presents && now->full_screen);
  if (!now->owns_input || now->screen != saved.screen || !entered) return fail(text(fullscreen::kDidNotEnter));
  selections_.clear_all();
  cutouts_.with([](Cutouts& c) { (void)c.invalidate(); });
  const qm_window window = window_;
  std::weak_ptr<Surface> weak = weak_from_this();
  return transaction::with_native(header->shell, [&](qm_webview shell) -> Result<Observation> {
    return transaction::with_native(preview, [&](qm_webview view) -> Result<Observation> {
      auto* context = new transaction::Context{weak, lease};
      qm_fullscreen_observer* observer = qm_observe_fullscreen(window, shell, view, context, transaction::key,
                                                               transaction::location, transaction::release);
      if (observer == nullptr) {
        // With no observer the context has no other owner here, so it is freed at once.
        delete context;
        return fail(text(fullscreen::kNoInput));
      }
      Observation observation(observer);
      if (!qm_focus_fullscreen_shell(window, shell)) return fail(text(fullscreen::kNoHeaderFocus));
      qm_hide_frame(view);
      if (auto placed = transaction::position(window, view); !placed) return fail(std::move(placed.error()));
      return observation;
    });
  });
}

// Only an Open lease is replaced. Any failed condition closes it instead. Example: a
// non-presenting lease whose window leaves native fullscreen sees neither mode set, so it is
// closed.
void Surface::resize_fullscreen() {
  const auto open = fullscreen_.state()
                        .with([](State& s) -> std::optional<Lease> {
                          if (!s.active || s.active->phase != Phase::Open) return std::nullopt;
                          return s.active;
                        })
                        .value_or(std::nullopt);
  if (!open) return;
  const auto now = transaction::read_window(window_);
  // A lease that presents needs the simple mode it entered. Any other lease accepts either mode.
  const bool presenting = now && (open->presents ? now->simple : (now->full_screen || now->simple));
  const bool owned = fullscreen_runtime(open->owner).has_value();
  const auto preview = fullscreen_.attached()
                           .with([](std::optional<Attached>& a) { return a ? a->webview : nullptr; })
                           .value_or(nullptr);
  if (owned && presenting && preview) {
    const qm_window window = window_;
    const auto placed =
        transaction::with_native(preview, [&](qm_webview view) { return transaction::position(window, view); });
    if (placed) return;
  }

  close_fullscreen(open->lease, std::nullopt);
}

// Moving the lease to Closing first makes a second close of the same lease, such as Escape and
// then a resize, return at once.
void Surface::close_fullscreen(std::uint64_t lease, std::optional<WindowState> fallback) {
  const auto closed = fullscreen_.state().with([&](State& s) { return s.close(lease); }).value_or(std::nullopt);
  if (!closed) return;
  std::optional<Attached> attached = take_attached(fullscreen_);
  bool restored = true;
  if (attached) {
    attached->observation.end();
    (void)transaction::with_native(attached->webview, [](qm_webview view) -> Result<void> {
      qm_hide_frame(view);
      return {};
    });
    // Only a lease that entered simple fullscreen leaves it and restores the frame it saved.
    if (closed->presents) {
      (void)qm_window_simple_fullscreen(window_, false);
      restored = transaction::restore_exact_frame(attached->window, window_);
    }
  } else if (closed->presents) {
    (void)qm_window_simple_fullscreen(window_, false);
    if (fallback) restored = transaction::restore_exact_frame(*fallback, window_);
  }
  if (!restored) warn_restore();
  const bool removed = fullscreen_.state().with([&](State& s) { return s.remove(lease); }).value_or(false);
  // Without an Attached record the lease never reached commit_fullscreen's publication, so nothing
  // is refocused or published.
  if (!removed || !attached) return;
  if (const fullscreen::Header* header = fullscreen_.header()) {
    const qm_window window = window_;
    (void)transaction::with_native(header->shell, [&](qm_webview shell) -> Result<void> {
      (void)qm_focus_fullscreen_shell(window, shell);
      return {};
    });
  }
  publish_fullscreen();
}

// Runs when the window is destroyed. The lease is closed and removed under one lock with no native
// calls, and the attached record is taken and discarded.
void Surface::forget_fullscreen() {
  if (const auto lease = begin_fullscreen_retirement()) {
    fullscreen_.state().with([&](State& s) {
      if (s.close(*lease)) (void)s.remove(*lease);
    });
  }
  (void)take_attached(fullscreen_);
}

}  // namespace qm::frame
