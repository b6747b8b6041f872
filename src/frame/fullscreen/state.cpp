/*
 * Implements the lease lifecycle of the fullscreen record. `begin` hands out the next number and
 * records the lease as Opening, `close` marks the matching lease Closing but keeps it, `remove`
 * drops only a closing lease, and `route` changes only an Open lease. Every operation compares the
 * caller's number with the active lease, so a number kept from an earlier lease never touches a
 * newer one.
 */
#include "frame/fullscreen/state.h"

#include <limits>
#include <utility>

namespace qm::frame::fullscreen::state {

std::optional<std::uint64_t> State::begin(Owner owner, bool presents, std::string route) {
  // Refusing at the maximum keeps lease numbers from wrapping round to 0 and repeating an old
  // number.
  if (active || counter == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  ++counter;
  active = Lease{std::move(owner), std::move(route), counter, presents, Phase::Opening};
  return counter;
}

std::optional<Lease> State::close(std::uint64_t lease) {
  // Refusing a lease that is already Closing means only the first of several closes gets the copy
  // and does the teardown.
  if (!active || active->lease != lease || active->phase == Phase::Closing) return std::nullopt;
  active->phase = Phase::Closing;
  return *active;
}

bool State::route(std::uint64_t lease, const std::string& next) {
  if (!active || active->lease != lease || active->phase != Phase::Open || active->route == next) return false;
  active->route = next;
  return true;
}

bool State::remove(std::uint64_t lease) {
  if (!active || active->lease != lease || active->phase != Phase::Closing) return false;
  active.reset();
  return true;
}

}  // namespace qm::frame::fullscreen::state

namespace qm::frame::fullscreen {

// Example: an Open lease 7 on "/a?b" with include_lease gives {"active": true, "lease": "7",
// "route": "/a?b"}.
json::Value snapshot(const std::optional<state::Lease>& lease, bool include_lease) {
  // Keys are inserted in sorted order, so the insertion-order writer gives the sorted object.
  json::Object out;
  out["active"] = lease.has_value();
  if (lease) {
    if (include_lease) out["lease"] = std::to_string(lease->lease);
    out["route"] = lease->route;
  }
  return out;
}

}  // namespace qm::frame::fullscreen
