#pragma once
// The user's pointer, keys, wheel and pinch on the canvas, as engine operations (the `Engine`
// members declared beside its state): gestures from press to release, selection by clicking, the
// camera, and every finished edit turned into a proposal for the page. The helpers here are the
// pure parts: which handle of a drawing lies under the pointer, and the issue event.
#include <cstdint>
#include <optional>
#include <string>

#include "canvas/engine.h"
#include "canvas/gesture.h"

namespace qm::canvas::engine::input {

// macOS key codes: the codes the canvas view passes (other platforms map their keys onto them).
inline constexpr std::uint16_t kKeyZ = 6;
inline constexpr std::uint16_t kKeySpace = 49;
inline constexpr std::uint16_t kKeyDelete = 51;
inline constexpr std::uint16_t kKeyEscape = 53;
inline constexpr std::uint16_t kKeyForwardDelete = 117;
inline constexpr std::uint16_t kKeyLeft = 123;
inline constexpr std::uint16_t kKeyRight = 124;
inline constexpr std::uint16_t kKeyDown = 125;
inline constexpr std::uint16_t kKeyUp = 126;

// Handles: grabbed within 7 screen points, and the corner handles stand 10 screen points off the
// drawing's bounds.
inline constexpr double kHandleRadius = 7.0;
inline constexpr double kCornerOffset = 10.0;
// A press this near a selected drawing's bounds (screen points) still moves it.
inline constexpr double kMoveSlop = 2.0;
// Arrow keys move by one unit, ten with Shift.
inline constexpr double kArrowStep = 1.0;
inline constexpr double kArrowShiftStep = 10.0;
// Wheel zoom with Control: e^(-0.01 x dy), the exponent kept within +-6.
inline constexpr double kWheelZoomRate = 0.01;
inline constexpr double kWheelZoomExponentMax = 6.0;

inline constexpr const char* kWaitForChange = "Wait for the current drawing change to finish, then try again.";
inline constexpr const char* kChooseIsland = "Choose an editable island before drawing.";

// The handle of drawing `d` within reach of the island-local point `l` at camera scale `scale`:
// a corner first, then the nearest pencil point.
std::optional<Handle> drawing_handle(const IslandDrawing& d, HostPoint l, double scale);

// ("stage:issue", text).
Event issue(std::string text);

// floor(v + 0.5): gestures work in whole units.
double snap(double v);

}  // namespace qm::canvas::engine::input
