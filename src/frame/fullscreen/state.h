#pragma once
// The one preview fullscreen record: at most one lease at a time, in one of three phases, with
// lease numbers that only grow. Pure bookkeeping: the caller holds the record's lock.
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"

namespace qm::frame::fullscreen::state {

// The phases of a lease: recorded but not yet attached, attached and told to the shell page, and
// being taken down.
enum class Phase : std::uint8_t { Opening = 0, Open = 1, Closing = 2 };

// Which preview, project and admission a fullscreen belongs to.
struct Owner {
  std::string root;             // the project root the request named
  std::string label;            // the live preview webview's label
  std::uint64_t generation = 0;  // the admission generation it was admitted under

  bool operator==(const Owner&) const = default;
};

struct Lease {
  Owner owner;
  std::string route;  // path, query and fragment of the page the preview shows
  std::uint64_t lease = 0;
  bool presents = false;  // the open switched the window into fullscreen, so the close switches it back
  Phase phase = Phase::Opening;
};

struct State {
  std::optional<Lease> active;
  std::uint64_t counter = 0;  // the last lease number given out

  // Records a new lease in phase Opening; none while any lease exists or the numbers are spent.
  std::optional<std::uint64_t> begin(Owner owner, bool presents, std::string route);
  // Moves the lease of that number to Closing and answers a copy; none when it is not the active
  // one or is already closing. The lease stays until `remove`.
  std::optional<Lease> close(std::uint64_t lease);
  // Stores a new route of the open lease of that number; whether anything changed.
  bool route(std::uint64_t lease, const std::string& route);
  // Drops the lease when it still has that number and is closing; whether it did.
  bool remove(std::uint64_t lease);
  // Any lease, in any phase.
  std::optional<std::uint64_t> number() const { return active ? std::optional(active->lease) : std::nullopt; }
};

}  // namespace qm::frame::fullscreen::state

namespace qm::frame::fullscreen {

// The JSON the host-calls and the shell page get: {"active": false}, or "active" true with the
// route and, for a host-call, the lease number as a decimal string.
json::Value snapshot(const std::optional<state::Lease>& lease, bool include_lease);

}  // namespace qm::frame::fullscreen
