#pragma once
// Points and rectangles in CSS pixels, as every message about places on screen carries them. The
// message that holds one says which space it is in (window content, island, frame).
#include "support/json.h"
#include "support/result.h"

namespace qm::contract::frame {

// Largest absolute coordinate on any wire, in CSS pixels: far beyond any real window or island.
inline constexpr double kCoordinateLimit = 32768.0;
// Largest width or height on any wire.
inline constexpr double kSizeLimit = 32768.0;

// Point range: |x| and |y| at most 32768. Every comparison is false for NaN, so NaN fails.
constexpr bool in_point_range(double x, double y) {
  return x >= -kCoordinateLimit && x <= kCoordinateLimit && y >= -kCoordinateLimit && y <= kCoordinateLimit;
}

// Size range: 0 to 32768 (negative zero counts as 0); NaN fails.
constexpr bool in_size_range(double size) { return size >= 0.0 && size <= kSizeLimit; }

struct HostPoint {
  double x = 0.0;
  double y = 0.0;

  // {"x", "y"} or [x, y]; every member a JSON number. Ranges are the holder's to check.
  static Result<HostPoint> deserialize(const json::Value& v);
  // {"x", "y"}.
  json::Value serialize() const;

  bool operator==(const HostPoint&) const = default;
};

struct HostRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  // {"x", "y", "width", "height"} or [x, y, width, height]; every member a JSON number.
  static Result<HostRect> deserialize(const json::Value& v);
  // {"height", "width", "x", "y"}.
  json::Value serialize() const;

  // Origin in the point range, width and height in the size range; a size of 0 passes.
  constexpr bool is_valid() const {
    return in_point_range(x, y) && in_size_range(width) && in_size_range(height);
  }

  bool operator==(const HostRect&) const = default;
};

}  // namespace qm::contract::frame
