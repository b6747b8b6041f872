#pragma once
// The answer of every preview, stage, capture and drop operation whose feature this build does not
// carry yet.
#include <string_view>

namespace qm::contract {

inline constexpr std::string_view kFeatureUnavailable = "This Desktop feature is not available in this build.";

}  // namespace qm::contract
