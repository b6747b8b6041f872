#pragma once
// Island parameters: while the live frame plays a generated island page, the local Desktop service
// may feed the island preview values for its parameters ("native:apply-island-parameters"). The
// frame is checked three times (on the reader thread, before the page step and when the page has
// answered), so that a frame that reloaded, navigated, was replaced or lost its admission meanwhile
// is answered "waiting", never "applied". "waiting" is a success: nothing could be delivered now.
//
// The Surface's entry and target check are defined in parameters.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame::parameters {

inline constexpr std::string_view kExpectedAddress = "Expected the selected local Island Play address.";
inline constexpr std::string_view kExpectedValues = "Expected a selected island and its parameter values.";
inline constexpr std::string_view kDataUnavailable = "The selected island parameter data is unavailable.";
inline constexpr std::string_view kNotApplied =
    "This island did not apply the preview values. Check its quillmere:parameters event handler and reopen Play.";
inline constexpr std::string_view kCouldNotUpdate = "The selected native Island Play frame could not update.";
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kApplied = "applied";

// A non-empty occurrence and an object whose every member is a text (none at all is fine).
bool valid_request(std::string_view occurrence, const json::Value& values);

// The script input {"expected", "occurrence", "values"} as JSON text; refused when any of its texts
// holds a NUL byte. `values` has passed `valid_request`.
Result<std::string> input_text(const url::Url& page, std::string_view occurrence, const json::Value& values);

// What the service hears for the page step's code once the frame is still the target.
Result<json::Value> answer(std::int32_t code);

// The C callback of qm_apply_island_parameters: runs the boxed continuation once and frees it.
void parameter_reply(void* context, std::int32_t code);

}  // namespace qm::frame::parameters
