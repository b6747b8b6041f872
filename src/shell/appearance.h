#pragma once
// The colour behind the shell page, which the page sets to match its theme so that no other colour
// shows while it resizes or reloads.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::shell {
class Webview;
}

namespace qm::shell::appearance {

inline constexpr std::string_view kProvideOneColour = "Provide one Desktop background color.";
inline constexpr std::string_view kColourInvalid = "The Desktop background color is invalid.";
inline constexpr std::string_view kNotUpdated = "The Desktop background could not be updated.";

// Red, green and blue of a text "rgb(R, G, B)": each 1 to 3 ASCII digits of at most 255, separated
// by exactly ", ". None for anything else.
std::optional<std::array<std::uint8_t, 3>> parse_rgb(std::string_view text);

// The page channel "desktop:shell-background": one colour text. Answers null at once; the colour
// is applied to the window and the shell webview by a later turn of the main loop. Main thread.
Result<json::Value> receive(const std::shared_ptr<Webview>& shell, const json::Array& args);

}  // namespace qm::shell::appearance
