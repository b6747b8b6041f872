/*
 * Tells whether every required member has a non-null slot; a slot list shorter than the members
 * leaves the rest absent.
 */
#include "support/struct_reader.h"

namespace qm::struct_reader {

bool holds_required(std::span<const Member> members, std::span<const json::Value* const> slots) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && (i >= slots.size() || slots[i] == nullptr)) return false;
  }
  return true;
}

}  // namespace qm::struct_reader
