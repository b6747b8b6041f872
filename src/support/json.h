#pragma once
// The one strict JSON reader and the one writer of every wire.
//
// Reader: one value followed only by white space, valid UTF-8, repeated keys refused, arrays and
// objects nested at most 127 levels, integers and floats kept apart ("390" is an integer, "390.0"
// a float; "-0" reads as the float negative zero), the whole u64 range kept as an integer,
// non-finite numbers refused.
// Writer: compact, and safe to paste into a script: U+2028 and U+2029 are escaped as well.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "support/result.h"

namespace qm::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;
using String = boost::json::string;

// Nesting limit of arrays and objects: 127 levels read, 128 are refused.
inline constexpr std::size_t kMaxDepth = 127;

// Reads one JSON text. The failure text is the reader's own and never reaches a user; callers
// answer with their own sentence.
Result<Value> read(std::string_view text);
// Whether `read` would accept the text; nothing is built, so checking a large text costs no copy.
bool valid(std::string_view text);

enum class KeyOrder {
  Insertion,  // objects as built: structures written member by member in declaration order
  Sorted,     // keys in ascending byte order at every level: values assembled as JSON objects
};

// Compact JSON text of a value. Strings that hold invalid UTF-8 have those bytes written as U+FFFD,
// and non-finite floats as null, so that the output is always valid JSON.
std::string write(const Value& value, KeyOrder order = KeyOrder::Insertion);
void write_to(std::string& out, const Value& value, KeyOrder order = KeyOrder::Insertion);

// The text of numbers as the JSON text they were read from wrote them ("1e2", "-0", "0.10"), by the
// number's place in the value read. The views point into that text.
using Spellings = std::unordered_map<const Value*, std::string_view>;
// Pairs the numbers of `values`, in the order they are written, with the number literals of `text`,
// the text the values were read from, which holds no other number. None when they do not pair up.
std::optional<Spellings> spellings(std::span<const Value> values, std::string_view text);
// `write` with every number that `spellings` holds written as it was spelled.
std::string write(const Value& value, KeyOrder order, const Spellings& spellings);

// A JSON string literal (quotes included), with the writer's escaping.
void write_string(std::string& out, std::string_view text);

}  // namespace qm::json
