#pragma once
// Drawings into triangles, and pointer positions into hits. Pure functions: they read a drawing and
// append to the batch they are given. Screen sizes (selection outline, handles, point markers) are
// divided by the camera scale so that they keep their size at every zoom; all else is world units.
#include <cstddef>
#include <optional>
#include <string_view>

#include "canvas/batch.h"
#include "contract/stage_drawing.h"

namespace qm::canvas::geometry {

using contract::stage::IslandDrawing;

// Colour of a pencil path or rectangle without a usable colour.
inline constexpr Rgba kDrawingDefault{1.0F, 0.408F, 0.345F, 1.0F};
// The whole selection overlay.
inline constexpr Rgba kSelectionBlue{0.23F, 0.42F, 0.94F, 1.0F};
// Pencil paths and rectangle outlines are 3 units wide: 1.5 on each side of the line.
inline constexpr double kHalfLine = 1.5;

// "#" and hexadecimal digits making a number of at most 32 bits: its low three bytes as red, green
// and blue. Anything else, or none, is the drawing default.
Rgba paint(const std::optional<std::string>& colour);

// A disk of 8 triangles (24 vertices).
void disk(Rgba colour, Batch& batch, double cx, double cy, double radius);

// The vertices `drawing` adds, so that a batch can be sized before it is filled.
std::size_t vertex_count(const IslandDrawing& drawing);

// Appends one drawing whose island origin is (ox, oy) in world coordinates.
void drawing(const IslandDrawing& drawing, Batch& batch, double ox, double oy);

// Appends the selection overlay of one drawing (dashed outline, pencil point markers, corner
// handles) at camera scale `scale`.
void selection(const IslandDrawing& drawing, Batch& batch, double ox, double oy, double scale);

// Whether the island-local point (x, y) touches the drawing within `tolerance`: a pencil path or
// a rectangle's outline (not its inside), or anywhere in a text's measured box.
bool hit(const IslandDrawing& drawing, double x, double y, double tolerance);

}  // namespace qm::canvas::geometry
