/*
 * Reads structures by clearing the caller's slots, then matching object keys to names or copying
 * array elements by position, with a variant's array skipping its leading tag. The scalar readers
 * accept a member only when its JSON kind and range fit the type, and answer none for nullptr.
 */
#include "support/wire.h"

namespace qm::wire {

namespace {

// Finds each key's slot by a linear search for the equal name; with `tagged`, the "kind" key is
// passed over because it holds the variant name, not a member.
bool fill_from_object(const json::Object& o, std::span<const std::string_view> names,
                      std::span<const Value*> out, bool tagged) {
  for (const auto& kv : o) {
    const std::string_view key(kv.key().data(), kv.key().size());
    if (tagged && key == "kind") continue;
    std::size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size()) return false;  // a key the structure does not define
    out[i] = &kv.value();
  }
  return true;
}

bool fill_from_array(const json::Array& a, std::size_t skip, std::span<const std::string_view> names,
                     std::size_t min_elements, std::span<const Value*> out) {
  // On the variant path `tag` has already seen a first element, so a skip of 1 cannot wrap. With
  // three names and min_elements 2, arrays of two or three members pass, and one or four are
  // refused.
  const std::size_t n = a.size() - skip;
  if (n > names.size() || n < min_elements) return false;
  for (std::size_t i = 0; i < n; ++i) out[i] = &a[skip + i];
  return true;
}

}  // namespace

bool members(const Value& v, std::span<const std::string_view> names, std::size_t min_elements,
             std::span<const Value*> out) {
  // The slots are cleared first because the object path writes only the keys that are present,
  // which leaves absent members as nullptr.
  for (auto& slot : out) slot = nullptr;
  if (const auto* o = v.if_object()) return fill_from_object(*o, names, out, false);
  if (const auto* a = v.if_array()) return fill_from_array(*a, 0, names, min_elements, out);
  return false;
}

std::optional<std::string_view> tag(const Value& v) {
  const Value* kind = nullptr;
  if (const auto* o = v.if_object()) {
    kind = o->if_contains("kind");
  } else if (const auto* a = v.if_array(); a && !a->empty()) {
    kind = &(*a)[0];
  }
  if (!kind || !kind->is_string()) return std::nullopt;
  return std::string_view(kind->get_string().data(), kind->get_string().size());
}

bool variant_members(const Value& v, std::span<const std::string_view> names, std::size_t min_elements,
                     std::span<const Value*> out) {
  for (auto& slot : out) slot = nullptr;
  if (!tag(v)) return false;
  if (const auto* o = v.if_object()) return fill_from_object(*o, names, out, true);
  return fill_from_array(v.get_array(), 1, names, min_elements, out);
}

std::optional<std::string_view> enum_name(const Value& v) {
  if (const auto* s = v.if_string()) return std::string_view(s->data(), s->size());
  // The object shape counts only with a single key whose value is null, so {"dark": null} reads as
  // "dark".
  if (const auto* o = v.if_object(); o && o->size() == 1 && o->begin()->value().is_null()) {
    return std::string_view(o->begin()->key().data(), o->begin()->key().size());
  }
  return std::nullopt;
}

std::optional<std::string> string(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string().data(), v->get_string().size());
}

std::optional<bool> boolean(const Value* v) {
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<double> number(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

std::optional<std::int64_t> int64(const Value* v) {
  if (!v) return std::nullopt;
  // Only integer JSON kinds pass, so a double is refused even when whole, like 3.0; an unsigned
  // value above the int64 maximum is refused rather than wrapped.
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->get_uint64());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> uint64(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

}  // namespace qm::wire
