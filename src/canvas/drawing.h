#pragma once
// New drawings: the page's draw target, where one new drawing goes (`Destination`), fresh ids,
// and the `Stroke` that a drawing tool makes between press and release: sampling, rounding, the
// point limit and the shapes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/stage_scene.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::canvas::drawing {

using contract::frame::HostPoint;
using contract::frame::HostRect;
using contract::stage::IslandDrawing;
using contract::stage::StageScene;
using contract::stage::StageTool;

// Pencil samples kept per stroke (the wire allows more; this bounds one gesture's work).
inline constexpr std::size_t kStrokePointsMax = 1000;
// Distance from the last sample at which the pointer gives a new one, in world units.
inline constexpr double kSampleSpacing = 2.0;

// The sentence for every draw target that does not read.
inline constexpr std::string_view kInvalidArguments = "Invalid native stage arguments.";

// Where one new drawing goes.
struct Destination {
  std::string island_id;
  std::string group_id;  // an Objects layer: the target's, or a fresh one
  HostPoint origin;      // the island's origin, world coordinates
  HostRect bounds;       // the island's bounds, world coordinates
  bool creates_layer = false;  // the page creates the layer with the drawing

  bool operator==(const Destination&) const = default;
};

// The island and Objects layer that receive new drawings; no group means a new Objects layer.
struct Target {
  std::string island_id;                // "islandId"
  std::optional<std::string> group_id;  // "groupId": absent or null gives none

  // {"islandId", "groupId"} or an array of exactly these two; unknown keys are refused.
  static Result<Target> deserialize(const json::Value& v);
  // The command's argument: JSON null clears the target.
  static Result<std::optional<Target>> deserialize_optional(const json::Value& v);

  // Where a press at the world point (x, y) draws: an error sentence for the page, none when the
  // point is off the island (nothing happens, nothing is said), or the destination.
  Result<std::optional<Destination>> destination(const StageScene& scene, double x, double y) const;

  bool operator==(const Target&) const = default;
};

// The layer of `island` with that id; null when none has it.
const contract::stage::NativeIslandLayer* find_layer(const contract::stage::StageIsland& island, std::string_view id);

// The prefix, "-" and 32 lower-case hexadecimal digits of 16 random bytes from the system's
// random source.
std::string object_id(std::string_view prefix);

// One drawing being made. Points are island-local, whole units.
struct Stroke {
  Destination destination;
  std::string id;
  std::vector<HostPoint> points;  // pencil samples, starting with the press point
  HostPoint start;
  HostPoint current;
  bool limit_reported = false;
  StageTool tool = StageTool::Pencil;

  Stroke() = default;
  // Starts at the world point (x, y).
  Stroke(Destination destination, StageTool tool, std::string id, double x, double y);
  // Follows the pointer to the world point (x, y); the point-limit sentence the first time a pencil
  // sample is dropped.
  std::optional<std::string> update(double x, double y);
  // The drawing for the current state, unchecked.
  IslandDrawing drawing() const;

  bool operator==(const Stroke&) const = default;
};

}  // namespace qm::canvas::drawing
