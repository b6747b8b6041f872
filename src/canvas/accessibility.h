#pragma once
// The drawing stage for assistive technology, the engine's half: the accessibility document of the
// scene (islands, their drawings in stacking order, the selected drawing's handles, with world
// rectangles and labels) and the action messages its elements send back. Every change an action
// makes leaves as an ordinary stage event: a selection change or a proposal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/geometry.h"
#include "contract/stage_drawing.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::canvas::engine::accessibility {

using contract::frame::HostPoint;
using contract::stage::SelectedDrawing;

// A handle's square, in screen points (divided by the camera scale): the squares the selection
// overlay draws, 10 points off the drawing's corners.
inline constexpr double kHandleSide = 7.0;
inline constexpr double kCornerOffset = 10.0;
// Every action moves by one world unit.
inline constexpr double kStep = 1.0;

// One action message from an element.
struct Action {
  std::string session_id;             // "sessionId"
  std::string revision;
  SelectedDrawing selection;
  std::optional<std::uint16_t> handle;  // absent or null: none
  std::string action;                  // only "select", "up", "down", "left" and "right" act

  // An object with these keys and no other, or an array of exactly five.
  static Result<Action> deserialize(const json::Value& v);
  static Result<Action> deserialize_text(std::string_view text);

  bool operator==(const Action&) const = default;
};

// The step of a direction word: "left" (-1, 0), "right" (1, 0), "up" (0, -1), "down" (0, 1); y grows
// downwards. None for any other word.
std::optional<HostPoint> step(std::string_view word);

}  // namespace qm::canvas::engine::accessibility
