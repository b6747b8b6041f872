#pragma once
// The reading conventions shared by every typed reader of the wires: a structure is an object whose
// keys are its member names or an array of its members in declaration order; unknown keys are
// refused; defaulted members may be left off the array's end; name enumerations and tagged unions
// have one shape each. Readers built from these helpers answer none on anything else.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace qm::wire {

using json::Value;

// Slots of a structure's members in declaration order; nullptr where a member is absent.
template <std::size_t N> using Members = std::array<const Value*, N>;

// Fills `out` (one slot per name) from an object or an array. `min_elements` is how many leading
// members the array form must hold (members after it are defaulted and may be left off its end).
// Refuses any other JSON kind, an unknown key, and an array that is too long or too short.
bool members(const Value& v, std::span<const std::string_view> names, std::size_t min_elements,
             std::span<const Value*> out);

template <std::size_t N>
std::optional<Members<N>> structure(const Value& v, const std::array<std::string_view, N>& names,
                                    std::size_t min_elements = N) {
  Members<N> out{};
  if (!members(v, names, min_elements, out)) return std::nullopt;
  return out;
}

// The variant name of a tagged union: the string member "kind" of an object, or the first element
// of an array. None when absent or not a string.
std::optional<std::string_view> tag(const Value& v);

// The members of a tagged union's variant: an object holding "kind" besides the names, or an
// array whose first element is the kind and the rest the members in order.
bool variant_members(const Value& v, std::span<const std::string_view> names, std::size_t min_elements,
                     std::span<const Value*> out);

template <std::size_t N>
std::optional<Members<N>> variant(const Value& v, const std::array<std::string_view, N>& names,
                                  std::size_t min_elements = N) {
  Members<N> out{};
  if (!variant_members(v, names, min_elements, out)) return std::nullopt;
  return out;
}

// A name enumeration: a string holding the name, or an object with exactly that one key and null.
std::optional<std::string_view> enum_name(const Value& v);

// --- member values. `nullptr` is an absent member. ---

std::optional<std::string> string(const Value* v);
std::optional<bool> boolean(const Value* v);
// Any JSON number as a 64-bit float.
std::optional<double> number(const Value* v);
// Integers: fractions (any float) refused, negatives refused for unsigned, and values outside the width.
std::optional<std::int64_t> int64(const Value* v);
std::optional<std::uint64_t> uint64(const Value* v);

template <class T> std::optional<T> unsigned_int(const Value* v) {
  const auto u = uint64(v);
  if (!u || *u > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*u);
}
template <class T> std::optional<T> signed_int(const Value* v) {
  const auto i = int64(v);
  if (!i || *i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*i);
}

// Optional members. Nullable: absent or null reads as none. Defaulted (not nullable): absent reads
// as none, null is refused. Each answers none-wrapped-in-optional on a bad value, so:
//   outer none  -> the member does not read;  inner none -> the member is absent.
template <class T, class Read>
std::optional<std::optional<T>> nullable(const Value* v, Read read) {
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = read(v);
  if (!r) return std::nullopt;
  return std::optional<T>(std::move(*r));
}
template <class T, class Read>
std::optional<std::optional<T>> defaulted(const Value* v, Read read) {
  if (!v) return std::optional<T>{};
  auto r = read(v);
  if (!r) return std::nullopt;
  return std::optional<T>(std::move(*r));
}

// A structure-valued member read with `read(const Value&)`, which answers an optional or a
// Result. None when the member is absent or does not read.
template <class T, class Read> std::optional<T> member(const Value* v, Read read) {
  if (!v) return std::nullopt;
  auto r = read(*v);
  if (!r) return std::nullopt;
  return std::optional<T>(std::move(*r));
}

// A list member: a JSON array whose every element reads with `read(const Value&)`, which answers
// an optional or a Result. None when the member is absent or not an array, or an element fails.
template <class T, class Read> std::optional<std::vector<T>> list(const Value* v, Read read) {
  if (!v || !v->is_array()) return std::nullopt;
  const json::Array& a = v->get_array();
  std::vector<T> out;
  out.reserve(a.size());
  for (const Value& e : a) {
    auto r = read(e);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace qm::wire
