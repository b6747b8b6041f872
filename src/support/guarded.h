#pragma once
// A value behind a mutex that remembers whether an exception ever left a locked section.
// Mutexes do not poison by themselves; this brings the "poisoned lock" state back so that checks
// guarded by it fail closed instead of trusting half-updated state.
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/result.h"

namespace qm {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T> class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock. Returns none when the lock is poisoned; an exception thrown by fn
  // poisons the lock and is passed on.
  template <class F> auto with(F&& fn) -> std::optional<std::conditional_t<
      std::is_void_v<std::invoke_result_t<F, T&>>, std::monostate, std::invoke_result_t<F, T&>>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
        std::forward<F>(fn)(value_);
        return std::monostate{};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs fn(const T&) under the lock even when it is poisoned: for readers that may go on showing
  // the last state after a failure, never for checks.
  template <class F> auto read_even_poisoned(F&& fn) const -> std::invoke_result_t<F, const T&> {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(static_cast<const T&>(value_));
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace qm
