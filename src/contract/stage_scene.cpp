/*
 * Reads, writes and checks the stage scene the page sends, with its islands and layers, along with
 * the camera, the drop-point query and the names of layer kinds and tools. Deserializers take
 * members by name through wire::structure, read every slot and fail as a whole on any bad slot;
 * serializers write keys in ascending byte order. Reading checks only shape and type.
 * StageScene::is_valid and StageHitQuery::is_valid then apply the identifier, range, count and
 * uniqueness rules, with valid_layer holding the rules that concern a single layer.
 */
#include "contract/stage_scene.h"

#include <array>
#include <unordered_set>
#include <utility>

#include "contract/validation.h"
#include "support/wire.h"

namespace qm::contract::stage {

namespace {

// enum_from_name returns a name's index as the enum value, and the *_name functions index back
// into the array, so each array must match its enum's declaration order.
constexpr std::array<std::string_view, 2> kLayerKindNames = {"content", "objects"};
constexpr std::array<std::string_view, 8> kToolNames = {"select",   "hand",     "pencil",  "rectangle",
                                                        "ellipse",  "triangle", "diamond", "text"};

// Slot orders for wire::structure; each deserializer reads slot i as the i-th name here.
constexpr std::array<std::string_view, 5> kLayerMembers = {"id", "name", "kind", "level", "drawings"};
constexpr std::array<std::string_view, 4> kIslandMembers = {"id", "frameId", "bounds", "layers"};
constexpr std::array<std::string_view, 4> kSceneMembers = {"sessionId", "revision", "islands", "focusedIslandId"};
constexpr std::array<std::string_view, 3> kCameraMembers = {"x", "y", "scale"};
constexpr std::array<std::string_view, 3> kHitQueryMembers = {"sessionId", "revision", "point"};

// The array form of a scene may leave off the focused island.
constexpr std::size_t kSceneRequiredMembers = 3;

// Layer names: the kind's prefix and a number from 1 to 99 without a leading zero.
constexpr std::string_view kContentNamePrefix = "Content ";
constexpr std::string_view kObjectsNamePrefix = "Objects ";

// wire::enum_name gives the name, which must match one entry exactly; an unknown name gives none
// rather than a default.
template <class Enum, std::size_t N>
std::optional<Enum> enum_from_name(const json::Value& v, const std::array<std::string_view, N>& names) {
  const auto name = wire::enum_name(v);
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The prefix comes from the layer's kind, so "Objects 3" on a content layer is refused. "Content
// 7" and "Content 42" pass, while "Content 0", "Content 07", "Content 100" and "Content " fail.
bool valid_layer_name(std::string_view name, LayerKind kind) {
  const std::string_view prefix = kind == LayerKind::Content ? kContentNamePrefix : kObjectsNamePrefix;
  if (!name.starts_with(prefix)) return false;
  const std::string_view number = name.substr(prefix.size());
  if (number.empty() || number.size() > 2) return false;
  if (!is_digit(number[0]) || number[0] == '0') return false;
  return number.size() == 1 || is_digit(number[1]);
}

// The rules of one layer that need nothing beyond the layer itself.
bool valid_layer(const NativeIslandLayer& layer) {
  if (!valid_layer_name(layer.name, layer.kind) || !valid_group_id(layer.id)) return false;
  if (layer.level < kLevelMin || layer.level > kLevelMax) return false;
  if (layer.drawings.size() > kDrawingsMax) return false;
  // A content layer stands for the island's page content and may hold no drawings.
  if (layer.kind == LayerKind::Content && !layer.drawings.empty()) return false;
  for (const IslandDrawing& drawing : layer.drawings) {
    if (!drawing.is_valid()) return false;
  }
  return true;
}

// Takes a pointer so that it can be passed to wire::defaulted as its reader.
std::optional<std::string> read_string(const json::Value* v) { return wire::string(v); }

}  // namespace

Result<LayerKind> read_layer_kind(const json::Value& v) {
  const auto kind = enum_from_name<LayerKind>(v, kLayerKindNames);
  if (!kind) return fail("The layer kind does not read.");
  return *kind;
}

// Indexes the name array directly, so kind must be one of the declared enumerators.
std::string_view layer_kind_name(LayerKind kind) { return kLayerKindNames[static_cast<std::size_t>(kind)]; }

json::Value write_layer_kind(LayerKind kind) { return json::String(layer_kind_name(kind)); }

Result<StageTool> read_stage_tool(const json::Value& v) {
  const auto tool = enum_from_name<StageTool>(v, kToolNames);
  if (!tool) return fail("The stage tool does not read.");
  return *tool;
}

std::string_view stage_tool_name(StageTool tool) { return kToolNames[static_cast<std::size_t>(tool)]; }

json::Value write_stage_tool(StageTool tool) { return json::String(stage_tool_name(tool)); }

Result<NativeIslandLayer> NativeIslandLayer::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kLayerMembers);
  if (!m) return fail("The island layer does not read.");
  auto id = wire::string((*m)[0]);
  auto name = wire::string((*m)[1]);
  // The kind goes through read_layer_kind, so both the plain name and the one-key object form are
  // accepted.
  const auto kind = wire::member<LayerKind>((*m)[2], read_layer_kind);
  // Any std::int32_t level reads here; the range kLevelMin to kLevelMax is applied only by
  // is_valid.
  const auto level = wire::signed_int<std::int32_t>((*m)[3]);
  auto drawings = wire::list<IslandDrawing>((*m)[4], IslandDrawing::deserialize);
  if (!id || !name || !kind || !level || !drawings) return fail("The island layer does not read.");
  return NativeIslandLayer{std::move(*id), std::move(*name), *kind, *level, std::move(*drawings)};
}

json::Value NativeIslandLayer::serialize() const {
  // Keys go in ascending byte order, the order in which every stage object is written.
  json::Object o;
  o.reserve(5);
  json::Array list;
  list.reserve(drawings.size());
  for (const IslandDrawing& drawing : drawings) list.push_back(drawing.serialize());
  o.emplace("drawings", std::move(list));
  o.emplace("id", id);
  o.emplace("kind", write_layer_kind(kind));
  o.emplace("level", level);
  o.emplace("name", name);
  return o;
}

Result<StageIsland> StageIsland::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kIslandMembers);
  if (!m) return fail("The island does not read.");
  auto id = wire::string((*m)[0]);
  auto frame_id = wire::string((*m)[1]);
  const auto bounds = wire::member<frame::HostRect>((*m)[2], frame::HostRect::deserialize);
  auto layers = wire::list<NativeIslandLayer>((*m)[3], NativeIslandLayer::deserialize);
  if (!id || !frame_id || !bounds || !layers) return fail("The island does not read.");
  return StageIsland{std::move(*id), std::move(*frame_id), *bounds, std::move(*layers)};
}

json::Value StageIsland::serialize() const {
  json::Object o;
  o.reserve(4);
  o.emplace("bounds", bounds.serialize());
  o.emplace("frameId", frame_id);
  o.emplace("id", id);
  json::Array list;
  list.reserve(layers.size());
  for (const NativeIslandLayer& layer : layers) list.push_back(layer.serialize());
  o.emplace("layers", std::move(list));
  return o;
}

Result<StageScene> StageScene::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kSceneMembers, kSceneRequiredMembers);
  if (!m) return fail("The stage scene does not read.");
  auto session_id = wire::string((*m)[0]);
  auto revision = wire::string((*m)[1]);
  auto islands = wire::list<StageIsland>((*m)[2], StageIsland::deserialize);
  // Null is no way of saying "no focused island": it is refused, only leaving the member out is.
  auto focused = wire::defaulted<std::string>((*m)[3], read_string);
  if (!session_id || !revision || !islands || !focused) return fail("The stage scene does not read.");
  return StageScene{std::move(*session_id), std::move(*revision), std::move(*islands), std::move(*focused)};
}

// "focusedIslandId" is written only when set, never as null, because reading refuses null for it.
json::Value StageScene::serialize() const {
  json::Object o;
  o.reserve(4);
  if (focused_island_id) o.emplace("focusedIslandId", *focused_island_id);
  json::Array list;
  list.reserve(islands.size());
  for (const StageIsland& island : islands) list.push_back(island.serialize());
  o.emplace("islands", std::move(list));
  o.emplace("revision", revision);
  o.emplace("sessionId", session_id);
  return o;
}

// The session and revision identifiers are checked before the islands are walked, and the first
// broken rule ends the pass with false.
bool StageScene::is_valid() const {
  if (!validation::identifier(session_id) || !validation::identifier(revision)) return false;
  if (islands.size() > kIslandsMax) return false;

  // One set each for island ids and frame ids over the scene; one set for the layer ids of the
  // current island and one for the drawing ids of the current layer, cleared and reused.
  std::unordered_set<std::string_view> island_ids;
  std::unordered_set<std::string_view> frame_ids;
  std::unordered_set<std::string_view> layer_ids;
  std::unordered_set<std::string_view> drawing_ids;
  // The sets hold views into this scene's own strings, which stay in place because the scene is
  // const for the whole call. Island ids and frame ids must be unique across the scene, layer ids
  // only within their island, and drawing ids only within their layer.
  island_ids.reserve(islands.size());
  frame_ids.reserve(islands.size());

  // With no focused id this check starts as passed. With one, some island's id must equal it, so a
  // focused id that names no island fails the scene.
  bool focused_found = !focused_island_id.has_value();
  for (const StageIsland& island : islands) {
    if (!validation::identifier(island.id) || !validation::identifier(island.frame_id)) return false;
    if (!island.bounds.is_valid() || island.layers.size() > kLayersMax) return false;
    // insert().second is false for a repeat, so two islands with the same id or the same frame id
    // fail.
    if (!island_ids.insert(island.id).second || !frame_ids.insert(island.frame_id).second) return false;
    if (focused_island_id && island.id == *focused_island_id) focused_found = true;

    // Clearing the set per island lets two different islands reuse a layer id.
    layer_ids.clear();
    for (const NativeIslandLayer& layer : island.layers) {
      // valid_layer runs first, so a layer with a bad id fails before its id is recorded.
      if (!valid_layer(layer) || !layer_ids.insert(layer.id).second) return false;
      drawing_ids.clear();
      for (const IslandDrawing& drawing : layer.drawings) {
        if (!drawing_ids.insert(drawing.id()).second) return false;
      }
    }
  }
  return focused_found;
}

// Any numbers are accepted; the camera carries no limits of its own.
Result<StageCamera> StageCamera::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kCameraMembers);
  if (!m) return fail("The stage camera does not read.");
  const auto x = wire::number((*m)[0]);
  const auto y = wire::number((*m)[1]);
  const auto scale = wire::number((*m)[2]);
  if (!x || !y || !scale) return fail("The stage camera does not read.");
  return StageCamera{*x, *y, *scale};
}

json::Value StageCamera::serialize() const {
  json::Object o;
  o.reserve(3);
  o.emplace("scale", scale);
  o.emplace("x", x);
  o.emplace("y", y);
  return o;
}

Result<StageHitQuery> StageHitQuery::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kHitQueryMembers);
  if (!m) return fail("The drop query does not read.");
  auto session_id = wire::string((*m)[0]);
  auto revision = wire::string((*m)[1]);
  const auto point = wire::member<frame::HostPoint>((*m)[2], frame::HostPoint::deserialize);
  if (!session_id || !revision || !point) return fail("The drop query does not read.");
  return StageHitQuery{std::move(*session_id), std::move(*revision), *point};
}

json::Value StageHitQuery::serialize() const {
  json::Object o;
  o.reserve(3);
  o.emplace("point", point.serialize());
  o.emplace("revision", revision);
  o.emplace("sessionId", session_id);
  return o;
}

// The point must pass frame::in_point_range, and both identifiers must pass
// validation::identifier.
bool StageHitQuery::is_valid() const {
  return frame::in_point_range(point.x, point.y) && validation::identifier(session_id) &&
         validation::identifier(revision);
}

// A present and valid query passes through unchanged; a missing or invalid one becomes none, so
// callers need only test for presence.
std::optional<StageHitQuery> StageHitQuery::keep_valid(std::optional<StageHitQuery> query) {
  if (!query || !query->is_valid()) return std::nullopt;
  return query;
}

}  // namespace qm::contract::stage
