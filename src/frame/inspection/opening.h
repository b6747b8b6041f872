#pragma once
// Opening native Pan, and what it answers about the Pan lease. Every successful opening takes the
// next number of a process-wide counter: the Pan Play's navigation carries it as its stage-hand id,
// and the stage command gate compares it before and after a drop test.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::frame::inspection::hand::opening {

// Starts at 1 and only grows.
inline std::atomic<std::uint64_t> NEXT_HAND_OPEN{1};

inline constexpr std::string_view kParkOutside =
    "Native Pan can park catalogue items outside the live page. Select to edit the Astro island.";

// One "stage:*" command run by the drawing stage: name, arguments, Pan flag.
using StageInvoke = std::function<Result<json::Value>(std::string_view, const json::Array&, bool)>;

}  // namespace qm::frame::inspection::hand::opening
