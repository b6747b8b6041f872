/*
 * Turns the page's draw target into a place for one new drawing and a pointer gesture into that
 * drawing. Target::deserialize reads the target, and destination() checks it against the scene at
 * the press point, yielding a Destination whose island origin and bounds the Stroke uses to pin
 * every point to the island in whole units. update() keeps pencil samples at least kSampleSpacing
 * apart, up to kStrokePointsMax, and drawing() builds a rectangle, a closed polygon from a fixed
 * unit shape for ellipse, triangle and diamond, or the raw pencil points.
 */
#include "canvas/drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include "canvas/transform.h"
#include "support/wire.h"

namespace qm::canvas::drawing {

namespace {

using contract::stage::LayerKind;
using contract::stage::NativeIslandLayer;
using contract::stage::StageIsland;

// The order matters: deserialize reads index 0 as the island and index 1 as the group.
constexpr std::array<std::string_view, 2> kTargetMembers = {"islandId", "groupId"};
// Random bytes in a fresh id.
constexpr std::size_t kIdBytes = 16;
// Points on an ellipse's outline before it closes.
constexpr int kEllipsePoints = 48;

// The island-local point of a world coordinate: pinned to the island, in whole units.
double local(double world, double origin, double size) {
  // Clamps to 0..size, then rounds half up: with origin 100 and size 50, world 107.6 gives 8,
  // world 160 gives 50 and world 90 gives 0.
  const double v = std::min(std::max(world - origin, 0.0), size);
  return std::floor(v + 0.5);
}

// A closed polygon of unit points laid into the box of the stroke, two decimals each.
std::vector<HostPoint> closed(const std::vector<HostPoint>& unit, const HostRect& box) {
  std::vector<HostPoint> out;
  out.reserve(unit.size() + 1);
  for (const HostPoint& u : unit) {
    // With box {10, 20, 40, 30}, the triangle's apex (0.5, 0) lands at (30, 20).
    out.push_back({transform::round2(box.x + box.width * u.x), transform::round2(box.y + box.height * u.y)});
  }
  // Repeats the first point to close the outline, so the 48-point ellipse yields 49 points; every
  // unit shape here is non-empty, so front() exists.
  out.push_back(out.front());
  return out;
}

std::vector<HostPoint> ellipse_unit() {
  std::vector<HostPoint> unit;
  unit.reserve(kEllipsePoints);
  for (int i = 0; i < kEllipsePoints; ++i) {
    // Steps of pi/24 make 48 points cover one full turn; (cos + 1) / 2 maps -1..1 into the unit
    // box, so i = 0 is (1, 0.5), the middle of the right edge.
    const double a = i * std::numbers::pi / 24.0;
    unit.push_back({(std::cos(a) + 1.0) / 2.0, (std::sin(a) + 1.0) / 2.0});
  }
  return unit;
}

}  // namespace

const NativeIslandLayer* find_layer(const StageIsland& island, std::string_view id) {
  for (const NativeIslandLayer& layer : island.layers) {
    if (layer.id == id) return &layer;
  }
  return nullptr;
}

Result<Target> Target::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kTargetMembers);
  if (!m) return fail(std::string(kInvalidArguments));
  auto island = wire::string((*m)[0]);
  auto group = wire::nullable<std::string>((*m)[1], wire::string);
  if (!island || !group) return fail(std::string(kInvalidArguments));
  return Target{std::move(*island), std::move(*group)};
}

Result<std::optional<Target>> Target::deserialize_optional(const json::Value& v) {
  // JSON null succeeds with no target, which clears it.
  if (v.is_null()) return std::optional<Target>{};
  auto target = deserialize(v);
  if (!target) return fail(target.error());
  return std::optional<Target>(std::move(*target));
}

Result<std::optional<Destination>> Target::destination(const StageScene& scene, double x, double y) const {
  const auto island = std::find_if(scene.islands.begin(), scene.islands.end(),
                                   [&](const StageIsland& i) { return i.id == island_id; });
  if (island == scene.islands.end()) return fail("Choose an editable island before drawing.");
  // The group is checked before the point, so a bad layer is reported even for a press off the
  // island.
  const NativeIslandLayer* layer = group_id ? find_layer(*island, *group_id) : nullptr;
  if (group_id && (layer == nullptr || layer->kind != LayerKind::Objects)) {
    return fail("Select an Objects layer before drawing.");
  }
  const HostRect& b = island->bounds;
  // All four edges count as inside here; an off-island press succeeds with no destination.
  if (!(b.x <= x && x <= b.x + b.width && b.y <= y && y <= b.y + b.height)) return std::optional<Destination>{};
  Destination d{island_id, {}, {b.x, b.y}, b, false};
  if (!group_id) {
    // The layer limit matters only when a new Objects layer would be created.
    if (island->layers.size() >= contract::stage::kLayersMax) {
      return fail("This island has reached its layer limit. Choose an existing Objects layer.");
    }
    d.group_id = object_id("objects");
    d.creates_layer = true;
  } else {
    if (layer->drawings.size() >= contract::stage::kDrawingsMax) {
      return fail("This Objects layer is full. Choose another Objects layer to keep drawing.");
    }
    d.group_id = *group_id;
  }
  return std::optional<Destination>(std::move(d));
}

std::string object_id(std::string_view prefix) {
  std::array<std::uint8_t, kIdBytes> bytes{};
  // glibc's arc4random_buf draws from getrandom and never fails.
  arc4random_buf(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id(prefix);
  // The prefix, one '-' and two digits per byte.
  id.reserve(prefix.size() + 1 + 2 * kIdBytes);
  id += '-';
  for (const std::uint8_t b : bytes) {
    // High nibble first, then low: the byte 0xA7 becomes "a7".
    id += kDigits[b >> 4];
    id += kDigits[b & 0x0F];
  }
  return id;
}

Stroke::Stroke(Destination d, StageTool t, std::string drawing_id, double x, double y)
    : destination(std::move(d)), id(std::move(drawing_id)), tool(t) {
  const HostRect& b = destination.bounds;
  // Stored island-local, so every later point and the final box share the island's origin.
  start = {local(x, destination.origin.x, b.width), local(y, destination.origin.y, b.height)};
  current = start;
  points.push_back(start);
}

std::optional<std::string> Stroke::update(double x, double y) {
  const HostRect& b = destination.bounds;
  current = {local(x, destination.origin.x, b.width), local(y, destination.origin.y, b.height)};
  // Shape tools only track the current point; their outline comes from start and current in
  // drawing().
  if (tool != StageTool::Pencil || points.empty()) return std::nullopt;
  const HostPoint& last = points.back();
  // Spacing is measured after rounding: from (10, 10) to (11, 11) is about 1.41, below 2, so no
  // sample.
  if (std::hypot(current.x - last.x, current.y - last.y) < kSampleSpacing) return std::nullopt;
  if (points.size() < kStrokePointsMax) {
    points.push_back(current);
    return std::nullopt;
  }
  // Once full, every further sample is dropped, but the sentence is returned only once per stroke.
  if (limit_reported) return std::nullopt;
  limit_reported = true;
  return "This Pencil stroke reached its drawing limit.";
}

IslandDrawing Stroke::drawing() const {
  // Normalised from both corners, so dragging up-left works: start (40, 30) and current (10, 50)
  // give {10, 30, 30, 20}.
  const HostRect box{std::min(start.x, current.x), std::min(start.y, current.y), std::abs(start.x - current.x),
                     std::abs(start.y - current.y)};
  switch (tool) {
    case StageTool::Rectangle:
      return IslandDrawing{IslandDrawing::Rectangle{id, box.x, box.y, box.width, box.height, std::nullopt}};
    case StageTool::Ellipse: {
      // Built once on first use and shared by every later call.
      static const std::vector<HostPoint> unit = ellipse_unit();
      return IslandDrawing{IslandDrawing::Pencil{id, closed(unit, box), std::nullopt}};
    }
    case StageTool::Triangle: {
      static const std::vector<HostPoint> unit = {{0.5, 0}, {1, 1}, {0, 1}};
      return IslandDrawing{IslandDrawing::Pencil{id, closed(unit, box), std::nullopt}};
    }
    case StageTool::Diamond: {
      static const std::vector<HostPoint> unit = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
      return IslandDrawing{IslandDrawing::Pencil{id, closed(unit, box), std::nullopt}};
    }
    default:
      // Pencil and any other tool keep the sampled points as they are, not closed.
      return IslandDrawing{IslandDrawing::Pencil{id, points, std::nullopt}};
  }
}

}  // namespace qm::canvas::drawing
