#pragma once
// The incident record of an unexpected stop of the local Desktop service: the seven members of a
// diagnostic plus "area", for the page. It says nothing of the service's output or the project.
#include <chrono>
#include <string_view>

#include "support/json.h"

namespace qm::sidecar::recovery {

// The record's title, and what the page is answered once the service has stopped for good.
inline constexpr std::string_view kStoppedReopen = "The local Desktop service stopped. Reopen Quillmere Desktop Vremo.";

// The record for this moment.
json::Value incident();
// The record for a moment given as milliseconds since the Unix epoch; a moment before the epoch
// counts as the epoch itself.
json::Value incident_at(std::chrono::milliseconds since_epoch);

}  // namespace qm::sidecar::recovery
