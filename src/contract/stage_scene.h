#pragma once
// What the drawing stage shows and how it is looked at: the scene the page sends, the camera, the
// active tool and the drop-point query.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/geometry.h"
#include "contract/stage_drawing.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::contract::stage {

// Islands on one stage.
inline constexpr std::size_t kIslandsMax = 128;
// Layers of one island.
inline constexpr std::size_t kLayersMax = 32;
// Drawings of one layer.
inline constexpr std::size_t kDrawingsMax = 128;
// Stacking levels of layers within an island.
inline constexpr std::int32_t kLevelMin = -99999;
inline constexpr std::int32_t kLevelMax = 99999;

// What a layer holds, in declaration order: the island's page content (no drawings) or drawings.
enum class LayerKind : std::uint8_t { Content, Objects };

// "content" or "objects"; also read from an object whose one key is the name, holding null.
Result<LayerKind> read_layer_kind(const json::Value& v);
json::Value write_layer_kind(LayerKind kind);
std::string_view layer_kind_name(LayerKind kind);

// The active drawing tool, in declaration order.
enum class StageTool : std::uint8_t { Select, Hand, Pencil, Rectangle, Ellipse, Triangle, Diamond, Text };

// The tool's name ("select", ...); also read from an object whose one key is the name, holding null.
Result<StageTool> read_stage_tool(const json::Value& v);
json::Value write_stage_tool(StageTool tool);
std::string_view stage_tool_name(StageTool tool);

// One layer of an island (the page's commits call it a group).
struct NativeIslandLayer {
  std::string id;
  std::string name;  // "Content 1" to "Content 99" or "Objects 1" to "Objects 99", after the kind
  LayerKind kind = LayerKind::Objects;
  std::int32_t level = 0;  // stacking order within the island
  std::vector<IslandDrawing> drawings;

  static Result<NativeIslandLayer> deserialize(const json::Value& v);
  json::Value serialize() const;

  bool operator==(const NativeIslandLayer&) const = default;
};

// One island: a rendered component of the site, shown in a frame on the stage.
struct StageIsland {
  std::string id;
  std::string frame_id;  // "frameId"
  frame::HostRect bounds;  // stage coordinates; its origin is the origin of the island's drawings
  std::vector<NativeIslandLayer> layers;

  static Result<StageIsland> deserialize(const json::Value& v);
  json::Value serialize() const;

  bool operator==(const StageIsland&) const = default;
};

// The islands the stage shows, under the session and revision of the page document.
struct StageScene {
  std::string session_id;  // "sessionId"
  std::string revision;
  std::vector<StageIsland> islands;  // in the page's order
  std::optional<std::string> focused_island_id;  // "focusedIslandId": may be left out, never null

  // An object, or an array of 3 (no focused island) or 4 members. Limits are the validator's.
  static Result<StageScene> deserialize(const json::Value& v);
  json::Value serialize() const;

  // Every rule of the scene, in one pass with hash sets for the uniqueness rules.
  bool is_valid() const;

  // Member by member, numbers as doubles; stops at the first difference.
  bool operator==(const StageScene&) const = default;
};

// How the stage is looked at: a stage point p shows at (x, y) + p * scale in the stage view. The
// camera carries no limits of its own; whoever adopts one applies its own.
struct StageCamera {
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;

  static Result<StageCamera> deserialize(const json::Value& v);
  // {"scale", "x", "y"}.
  json::Value serialize() const;

  bool operator==(const StageCamera&) const = default;
};

// A drop point that the page asks the stage to test against its islands.
struct StageHitQuery {
  std::string session_id;  // "sessionId"
  std::string revision;
  frame::HostPoint point;  // window CSS pixels, in the shell page's layout coordinates

  static Result<StageHitQuery> deserialize(const json::Value& v);
  json::Value serialize() const;

  bool is_valid() const;
  // The query when it is present and valid; none otherwise.
  static std::optional<StageHitQuery> keep_valid(std::optional<StageHitQuery> query);

  bool operator==(const StageHitQuery&) const = default;
};

}  // namespace qm::contract::stage
