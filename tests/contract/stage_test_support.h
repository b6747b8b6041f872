#pragma once
// Helpers shared by the stage type tests: reading a type straight from JSON text, and the two
// non-finite floats that no JSON text can carry but a value built in code can.
#include <limits>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::contract::stage::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T> Result<T> read_text(std::string_view text) {
  auto v = json::read(text);
  if (!v) return fail(v.error());
  return T::deserialize(*v);
}

}  // namespace qm::contract::stage::testing
