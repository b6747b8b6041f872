/*
 * Each answer reads the shared lease in one locked call, whose empty result marks a failed read.
 */
#include "frame/inspection/lease.h"

namespace qm::frame::inspection {

HandBinding hand_binding(SharedLease& lease) {
  const auto read = lease.with([](const std::optional<Lease>& held) {
    // A lease that is not a Pan lease gives the same answer as no lease at all.
    if (!held || !held->pan) return HandBinding{HandAnswer::NoPanLease, std::nullopt};
    if (!held->hand) return HandBinding{HandAnswer::PanWithoutBinding, std::nullopt};
    return HandBinding{HandAnswer::Bound, held->hand};
  });
  // The binding is returned as a copy, so callers use it after the lock is released.
  return read ? *read : HandBinding{HandAnswer::ReadFailure, std::nullopt};
}

bool held(SharedLease& lease) {
  const auto read = lease.with([](const std::optional<Lease>& l) { return l.has_value(); });
  return !read || *read;
}

bool held_by(SharedLease& lease, std::string_view id) {
  return lease.with([&](const std::optional<Lease>& l) { return l && l->id == id; }).value_or(false);
}

}  // namespace qm::frame::inspection
