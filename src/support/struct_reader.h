#pragma once
// The strict reader of structures whose every key is ours to define (placements, scroll positions,
// board commands, selection replies, stage resolutions and the like): an object whose keys are the
// member names, or an array of the members in declaration order. An unknown key, an array of the
// wrong length, another JSON kind, or a required member left out is refused. Repeated keys never
// reach a value: the JSON reader refuses them in the text.
//
// It answers the members' slots only; each member's type and range is its reader's to check, so a
// required member given as JSON null is present here and fails there.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "support/json.h"
#include "support/wire.h"

namespace qm::struct_reader {

// One member of a structure: its key, and whether the object form must hold it.
struct Member {
  std::string_view key;
  bool required = true;
};

// True when every required member has a slot.
bool holds_required(std::span<const Member> members, std::span<const json::Value* const> slots);

// The slots of `members` (nullptr where absent) read from `v`; none when refused. The array form
// holds from `min_elements` to all members, members past its end being absent; by default it holds
// every member, optional ones included (as null where they are none).
template <std::size_t N>
std::optional<wire::Members<N>> read(const json::Value& v, const std::array<Member, N>& members,
                                     std::size_t min_elements = N) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = members[i].key;
  wire::Members<N> slots{};
  if (!wire::members(v, names, min_elements, slots) || !holds_required(members, slots)) return std::nullopt;
  return slots;
}

}  // namespace qm::struct_reader
