/*
 * Reads, checks and writes the layer changes the stage proposes for one island, and the commit
 * that carries one change under a session, revision and island id. IslandLayerChange::deserialize
 * reads the "kind" tag and hands the whole value to one read_ function per kind. Each of these
 * asks wire::variant for its kind's members in the order of its list and refuses if any member is
 * missing or of the wrong type. serialize and is_valid dispatch with std::visit to the
 * write_change and valid_change overloads, one per alternative. StageCommit reads its change
 * through IslandLayerChange::deserialize and checks it after its three ids.
 */
#include "contract/stage_commit.h"

#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "contract/validation.h"
#include "support/wire.h"

namespace qm::contract::stage {

namespace {

using Change = IslandLayerChange;

// Each list gives one kind's member names in the order an array form carries them; the read_
// functions index the members by that order.
constexpr std::array<std::string_view, 2> kAddMembers = {"groupId", "groupType"};
constexpr std::array<std::string_view, 3> kDrawMembers = {"groupId", "drawing", "create"};
constexpr std::array<std::string_view, 3> kMoveMembers = {"groupId", "drawingId", "destination"};
constexpr std::array<std::string_view, 2> kRemoveMembers = {"groupId", "drawingId"};
constexpr std::array<std::string_view, 3> kEditTextMembers = {"groupId", "drawingId", "text"};
constexpr std::array<std::string_view, 2> kTransformMembers = {"groupId", "drawing"};
constexpr std::array<std::string_view, 1> kReorderMembers = {"order"};
constexpr std::array<std::string_view, 4> kCommitMembers = {"sessionId", "revision", "islandId", "change"};

// A single fixed text is used for every failure to read a change.
Result<Change> refused() { return fail("The layer change does not read."); }

// A drawing member is read with IslandDrawing::deserialize, which checks types only; drawing rules
// apply later in is_valid.
std::optional<IslandDrawing> read_drawing(const json::Value* v) {
  return wire::member<IslandDrawing>(v, IslandDrawing::deserialize);
}

// Adapts the pointer-taking wire::string to the reference-taking element reader that wire::list
// calls for reorder ids.
std::optional<std::string> read_string(const json::Value& v) { return wire::string(&v); }

Result<Change> read_add(const json::Value& v) {
  const auto m = wire::variant(v, kAddMembers);
  if (!m) return refused();
  auto group_id = wire::string((*m)[0]);
  // If read_layer_kind does not accept the group type, the whole change is refused.
  const auto group_type = wire::member<LayerKind>((*m)[1], read_layer_kind);
  if (!group_id || !group_type) return refused();
  return Change{Change::Add{std::move(*group_id), *group_type}};
}

Result<Change> read_draw(const json::Value& v) {
  const auto m = wire::variant(v, kDrawMembers);
  if (!m) return refused();
  auto group_id = wire::string((*m)[0]);
  auto drawing = read_drawing((*m)[1]);
  const auto create = wire::boolean((*m)[2]);
  // create is required like every other member; a missing create refuses the change instead of
  // defaulting to false.
  if (!group_id || !drawing || !create) return refused();
  return Change{Change::Draw{std::move(*group_id), std::move(*drawing), *create}};
}

Result<Change> read_move(const json::Value& v) {
  const auto m = wire::variant(v, kMoveMembers);
  if (!m) return refused();
  auto group_id = wire::string((*m)[0]);
  auto drawing_id = wire::string((*m)[1]);
  auto destination = wire::string((*m)[2]);
  if (!group_id || !drawing_id || !destination) return refused();
  return Change{Change::MoveDrawing{std::move(*group_id), std::move(*drawing_id), std::move(*destination)}};
}

Result<Change> read_remove(const json::Value& v) {
  const auto m = wire::variant(v, kRemoveMembers);
  if (!m) return refused();
  auto group_id = wire::string((*m)[0]);
  auto drawing_id = wire::string((*m)[1]);
  if (!group_id || !drawing_id) return refused();
  return Change{Change::RemoveDrawing{std::move(*group_id), std::move(*drawing_id)}};
}

Result<Change> read_edit_text(const json::Value& v) {
  const auto m = wire::variant(v, kEditTextMembers);
  if (!m) return refused();
  auto group_id = wire::string((*m)[0]);
  auto drawing_id = wire::string((*m)[1]);
  auto text = wire::string((*m)[2]);
  if (!group_id || !drawing_id || !text) return refused();
  return Change{Change::EditText{std::move(*group_id), std::move(*drawing_id), std::move(*text)}};
}

Result<Change> read_transform(const json::Value& v) {
  const auto m = wire::variant(v, kTransformMembers);
  if (!m) return refused();
  auto group_id = wire::string((*m)[0]);
  auto drawing = read_drawing((*m)[1]);
  if (!group_id || !drawing) return refused();
  return Change{Change::TransformDrawing{std::move(*group_id), std::move(*drawing)}};
}

Result<Change> read_reorder(const json::Value& v) {
  const auto m = wire::variant(v, kReorderMembers);
  if (!m) return refused();
  auto order = wire::list<std::string>((*m)[0], read_string);
  if (!order) return refused();
  return Change{Change::Reorder{std::move(*order)}};
}

// Add uses the group id rule, which refuses "content", so no group can take the content's name.
bool valid_change(const Change::Add& c) { return valid_group_id(c.group_id); }
bool valid_change(const Change::Draw& c) { return valid_group_id(c.group_id) && c.drawing.is_valid(); }
// The destination goes by the stage id rule, so "content" passes here. It must still differ from
// the source group: groupId "a" with destination "a" fails.
bool valid_change(const Change::MoveDrawing& c) {
  return valid_group_id(c.group_id) && valid_stage_id(c.drawing_id) && valid_stage_id(c.destination) &&
         c.destination != c.group_id;
}
bool valid_change(const Change::RemoveDrawing& c) {
  return valid_group_id(c.group_id) && valid_stage_id(c.drawing_id);
}
// The text must pass valid_text: it must hold a non-blank character, have at most 256 UTF-16 units
// and contain no forbidden characters.
bool valid_change(const Change::EditText& c) {
  return valid_group_id(c.group_id) && valid_stage_id(c.drawing_id) && valid_text(c.text);
}
bool valid_change(const Change::TransformDrawing& c) {
  return valid_group_id(c.group_id) && c.drawing.is_valid();
}
bool valid_change(const Change::Reorder& c) {
  // "content" is allowed here: a reorder places the island's content among its groups.
  if (c.order.size() > kReorderIdsMax) return false;
  // The set holds views into the strings of c.order, which outlive it. A repeated id fails:
  // ["a","b","a"] fails at the third entry.
  std::unordered_set<std::string_view> seen;
  seen.reserve(c.order.size());
  for (const std::string& id : c.order) {
    if (!valid_stage_id(id) || !seen.insert(id).second) return false;
  }
  return true;
}

// Each change as an object with its keys in ascending byte order, the order in which every stage
// object is written.
json::Object write_change(const Change::Add& c) {
  json::Object o;
  o.emplace("groupId", c.group_id);
  o.emplace("groupType", write_layer_kind(c.group_type));
  // "kind" goes after "groupId" and "groupType" because 'g' sorts before 'k'.
  o.emplace("kind", "add");
  return o;
}
json::Object write_change(const Change::Draw& c) {
  json::Object o;
  // For Draw the key order is "create", "drawing", "groupId", then "kind".
  o.emplace("create", c.create);
  o.emplace("drawing", c.drawing.serialize());
  o.emplace("groupId", c.group_id);
  o.emplace("kind", "draw");
  return o;
}
json::Object write_change(const Change::MoveDrawing& c) {
  json::Object o;
  o.emplace("destination", c.destination);
  o.emplace("drawingId", c.drawing_id);
  o.emplace("groupId", c.group_id);
  o.emplace("kind", "move-drawing");
  return o;
}
json::Object write_change(const Change::RemoveDrawing& c) {
  json::Object o;
  o.emplace("drawingId", c.drawing_id);
  o.emplace("groupId", c.group_id);
  o.emplace("kind", "remove-drawing");
  return o;
}
json::Object write_change(const Change::EditText& c) {
  json::Object o;
  o.emplace("drawingId", c.drawing_id);
  o.emplace("groupId", c.group_id);
  o.emplace("kind", "edit-text");
  o.emplace("text", c.text);
  return o;
}
json::Object write_change(const Change::TransformDrawing& c) {
  json::Object o;
  o.emplace("drawing", c.drawing.serialize());
  o.emplace("groupId", c.group_id);
  o.emplace("kind", "transform-drawing");
  return o;
}
json::Object write_change(const Change::Reorder& c) {
  json::Object o;
  // "kind" precedes "order". The ids are written as held, with no check here.
  o.emplace("kind", "reorder");
  json::Array order;
  order.reserve(c.order.size());
  for (const std::string& id : c.order) order.emplace_back(id);
  o.emplace("order", std::move(order));
  return o;
}

}  // namespace

// A missing tag and an unknown kind both give the same refusal.
Result<IslandLayerChange> IslandLayerChange::deserialize(const json::Value& v) {
  const auto kind = wire::tag(v);
  if (!kind) return refused();
  if (*kind == "add") return read_add(v);
  if (*kind == "draw") return read_draw(v);
  if (*kind == "move-drawing") return read_move(v);
  if (*kind == "remove-drawing") return read_remove(v);
  if (*kind == "edit-text") return read_edit_text(v);
  if (*kind == "transform-drawing") return read_transform(v);
  if (*kind == "reorder") return read_reorder(v);
  return refused();
}

json::Value IslandLayerChange::serialize() const {
  return std::visit([](const auto& change) { return json::Value(write_change(change)); }, kind);
}

bool IslandLayerChange::is_valid() const {
  return std::visit([](const auto& change) { return valid_change(change); }, kind);
}

// The four members are read in kCommitMembers order. A change that fails to read fails the whole
// commit with the commit's own message, so the change's failure text is not passed on.
Result<StageCommit> StageCommit::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kCommitMembers);
  if (!m) return fail("The stage commit does not read.");
  auto session_id = wire::string((*m)[0]);
  auto revision = wire::string((*m)[1]);
  auto island_id = wire::string((*m)[2]);
  auto change = wire::member<IslandLayerChange>((*m)[3], IslandLayerChange::deserialize);
  if (!session_id || !revision || !island_id || !change) return fail("The stage commit does not read.");
  return StageCommit{std::move(*session_id), std::move(*revision), std::move(*island_id), std::move(*change)};
}

json::Value StageCommit::serialize() const {
  json::Object o;
  o.reserve(4);
  // Keys are written in byte order: "change", "islandId", "revision", "sessionId".
  o.emplace("change", change.serialize());
  o.emplace("islandId", island_id);
  o.emplace("revision", revision);
  o.emplace("sessionId", session_id);
  return o;
}

// The three ids are checked by validation::identifier, not the stage id rule. Because &&
// short-circuits, the change is checked only after all three ids pass.
bool StageCommit::is_valid() const {
  return validation::identifier(session_id) && validation::identifier(revision) &&
         validation::identifier(island_id) && change.is_valid();
}

}  // namespace qm::contract::stage
