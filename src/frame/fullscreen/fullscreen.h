#pragma once
// The preview fullscreen state as the preview surface sees it: whether a session exists, which
// frame it owns, and the lease number its retirement closes. No session is ever opened yet, so
// every question answers "no fullscreen" until preview fullscreen fills it in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/guarded.h"

namespace qm::frame::fullscreen {

enum class Phase : std::uint8_t { Started, Open, Closing };

// The frame a session shows, with the admission it was opened under.
struct Owner {
  std::string label;
  std::string project_root;
  std::uint64_t admission_generation = 0;
  std::uint64_t view = 0;  // the fullscreen view's handle
};

struct Session {
  Phase phase = Phase::Started;
  Owner owner;
  std::uint64_t lease = 0;
};

// The reason code of a fullscreen closed because its frame lost its runtime.
inline constexpr int kLostRuntime = 2;

class Fullscreen {
 public:
  // True while a session exists, whatever frame it shows; false on a poisoned lock.
  bool owns_frame() const;
  // True when a session exists whose owner frame has exactly this label; false on a poisoned lock.
  bool owns_view(std::string_view label) const;
  // A copy of the active session's owner; none when there is none or the lock is poisoned.
  std::optional<Owner> owner() const;
  // The active session's lease number; none when none is active or the lock is poisoned.
  std::optional<std::uint64_t> lease() const;
  // The session record itself, for the commands that open and close sessions (and for tests).
  Guarded<std::optional<Session>>& state() { return state_; }

 private:
  mutable Guarded<std::optional<Session>> state_;
};

}  // namespace qm::frame::fullscreen
