#pragma once
// The extent of a drawing and the edited copies the user makes of it: moved, resized by one of its
// four corner handles. Pure functions: the input is never changed, and every result keeps its
// coordinates within the wire's coordinate range.
#include <optional>
#include <string_view>

#include "contract/stage_drawing.h"

namespace qm::canvas::transform {

using contract::stage::IslandDrawing;

// The resize corners, which are also the handle numbers 0 to 3 (pencil point handles follow from 4).
enum class Corner : unsigned char { TopLeft = 0, TopRight = 1, BottomRight = 2, BottomLeft = 3 };

constexpr bool is_right(Corner c) { return c == Corner::TopRight || c == Corner::BottomRight; }
constexpr bool is_bottom(Corner c) { return c == Corner::BottomRight || c == Corner::BottomLeft; }

// A drawing's extent in island-local units.
struct Bounds {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  bool operator==(const Bounds&) const = default;
};

// Size of a text drawing without its own.
inline constexpr double kDefaultFontSize = 20.0;

// The measured width and height of a text at a font size; none when it does not measure (a NUL
// inside the text included: the measurer sees only up to it).
std::optional<Bounds> measure_text(std::string_view text, double font_size);

// Pencil: the box of its points (none without points). Rectangle: itself. Text: its position and
// measured size (none when it does not measure).
std::optional<Bounds> bounds(const IslandDrawing& drawing);

// The drawing moved by (dx, dy). Rectangles and texts stop at the coordinate range's edge; a pencil
// path keeps its shape and stops there as a whole.
IslandDrawing move_drawing(const IslandDrawing& drawing, double dx, double dy);

// The drawing with `corner` dragged by (dx, dy); `proportional` keeps the aspect ratio (Shift during
// a pointer drag). A text scales its font size about the opposite corner.
IslandDrawing resize(const IslandDrawing& drawing, Corner corner, bool proportional, double dx, double dy);

// Rounds to two decimals, halves up.
double round2(double v);

}  // namespace qm::canvas::transform
