#pragma once
// A native Pan plan for the test site "/site", and a binding of it that the surface's current
// admission accepts for a page of the primary runtime.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admission_state.h"
#include "frame/inspection/hand.h"
#include "frame/surface.h"

namespace qm::frame::testing_support {

inline constexpr std::string_view kHandId = "0b0e8a5c-5f6e-4c1b-9d3a-2f4e6a7b8c9d";
inline const std::string kHandRevision(64, 'a');

inline inspection::hand::Plan hand_plan(std::string_view id = kHandId) {
  return {std::string(id), "session-1", "revision-1",
          inspection::hand::Caller{"/site/src/pages/index.astro", kHandRevision, "component:Card:12"},
          inspection::hand::Island{"/site/src/components/Card.astro", "section", {"3:1"}}};
}

// The binding of `hand_plan` to `url` under the surface's admission as it is now (an unadmitted
// page gets the zero admission, which never matches).
inline inspection::hand::Binding hand_binding_for(Surface& surface, std::uint64_t opening, std::string_view url,
                                                  std::string_view id = kHandId) {
  inspection::hand::Binding b{hand_plan(id), {}, "/site", page(url), std::nullopt, opening, 0};
  const auto found = *surface.runtime_admission().with(
      [&](RuntimeAdmission& a) { return inspection::hand::owner(a, "/site", b.url); });
  if (found) {
    b.runtime = found->first;
    b.admission = found->second;
  }
  return b;
}

}  // namespace qm::frame::testing_support
