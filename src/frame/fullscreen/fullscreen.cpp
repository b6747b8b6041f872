/*
 * Holds the single fullscreen lease record behind its lock and binds the shell header once. Bind
 * calls are serialised by a mutex. The release store makes the header fully written before
 * header() can hand it out.
 */
#include "frame/fullscreen/fullscreen.h"

#include <utility>

namespace qm::frame::fullscreen {

bool Fullscreen::bind(Header header) {
  std::lock_guard lock(bind_mutex_);
  // A relaxed load is enough here because the mutex already orders competing bind calls.
  if (bound_.load(std::memory_order_relaxed)) return false;
  header_ = std::move(header);
  bound_.store(true, std::memory_order_release);
  return true;
}

bool Fullscreen::owns_frame() const {
  return state_.with([](const State& s) { return s.active.has_value(); }).value_or(true);
}

bool Fullscreen::owns_view(std::string_view label) const {
  return state_.with([&](const State& s) { return s.active && s.active->owner.label == label; }).value_or(true);
}

std::optional<Lease> Fullscreen::current() const {
  return state_.with([](const State& s) { return s.active; }).value_or(std::nullopt);
}

std::optional<Lease> Fullscreen::open(std::uint64_t lease) const {
  return state_
      .with([&](const State& s) -> std::optional<Lease> {
        if (!s.active || s.active->lease != lease || s.active->phase != Phase::Open) return std::nullopt;
        return s.active;
      })
      .value_or(std::nullopt);
}

}  // namespace qm::frame::fullscreen
