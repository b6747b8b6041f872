/*
 * Builds the accessibility document from the engine's scene, index and camera, and applies element
 * actions back to the engine. `Engine::accessibility` walks the index entries and groups drawings
 * per island. The selected drawing gets four corner handles plus one handle per pencil point,
 * sized in world units by dividing by the camera scale. `accessibility_action` and `focus_next`
 * act only when a scene exists and no change is pending. Each returns Handled, with a selection
 * event or a "stage:commit" event when something changed.
 */
#include "canvas/accessibility.h"

#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "canvas/engine.h"
#include "canvas/transform.h"
#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::canvas::engine {

namespace accessibility {

namespace {

// "handle" is the only member flagged false, and `deserialize` treats it as optional.
constexpr std::array<struct_reader::Member, 5> kActionMembers = {{
    {"sessionId", true},
    {"revision", true},
    {"selection", true},
    {"handle", false},
    {"action", true},
}};

constexpr std::string_view kActionInvalid = "The accessibility action does not read.";

constexpr std::array<std::string_view, 4> kCornerLabels = {"Top-left handle", "Top-right handle",
                                                           "Bottom-right handle", "Bottom-left handle"};

json::Value rect(double x, double y, double width, double height) {
  return contract::frame::HostRect{x, y, width, height}.serialize();
}

// A handle's square of side kHandleSide / scale centred on (cx, cy).
json::Object handle(std::uint64_t number, std::string label, double cx, double cy, double scale) {
  // The side is in world units: at scale 2 a handle is 3.5 units wide and starts 1.75 units left
  // of and above the centre.
  const double side = kHandleSide / scale;
  json::Object o;
  o["bounds"] = rect(cx - side / 2.0, cy - side / 2.0, side, side);
  o["handle"] = number;
  o["label"] = json::String(label);
  return o;
}

// A text drawing is labelled with its own text and a rectangle "Rectangle". Any other shape is
// labelled "Path".
std::string label(const contract::stage::IslandDrawing& d) {
  if (const auto* text = std::get_if<contract::stage::IslandDrawing::Text>(&d.shape)) return text->text;
  // Shapes are pencil paths too.
  return std::holds_alternative<contract::stage::IslandDrawing::Rectangle>(d.shape) ? "Rectangle" : "Path";
}

}  // namespace

Result<Action> Action::deserialize(const json::Value& v) {
  const auto m = struct_reader::read(v, kActionMembers);
  if (!m) return fail(std::string(kActionInvalid));
  auto session = wire::string((*m)[0]);
  auto revision = wire::string((*m)[1]);
  auto selection = wire::member<SelectedDrawing>((*m)[2], SelectedDrawing::deserialize);
  auto action = wire::string((*m)[4]);
  if (!session || !revision || !selection || !action) return fail(std::string(kActionInvalid));
  // Absent or null: no handle.
  std::optional<std::uint16_t> handle;
  // A handle that is present must fit in 16 bits, or the whole action fails.
  if (const json::Value* h = (*m)[3]; h != nullptr && !h->is_null()) {
    handle = wire::unsigned_int<std::uint16_t>(h);
    if (!handle) return fail(std::string(kActionInvalid));
  }
  return Action{std::move(*session), std::move(*revision), std::move(*selection), handle, std::move(*action)};
}

Result<Action> Action::deserialize_text(std::string_view text) {
  const auto v = json::read(text);
  if (!v) return fail(std::string(kActionInvalid));
  return deserialize(*v);
}

std::optional<HostPoint> step(std::string_view word) {
  if (word == "left") return HostPoint{-kStep, 0.0};
  if (word == "right") return HostPoint{kStep, 0.0};
  if (word == "up") return HostPoint{0.0, -kStep};
  if (word == "down") return HostPoint{0.0, kStep};
  return std::nullopt;
}

}  // namespace accessibility

std::optional<json::Value> Engine::accessibility() const {
  if (!scene) return std::nullopt;
  const double s = camera.scale;
  // There is one bucket per island, indexed by `e.island`, so drawings keep the order of the index
  // entries.
  std::vector<json::Array> drawings(scene->islands.size());
  for (const index::Entry& e : index.entries()) {
    const SelectedDrawing id = e.selection(*scene);
    const bool selected = selection && *selection == id;
    json::Array handles;
    // Only the selected drawing, and only when `target` resolves it, gets handles.
    const auto resolved = selected ? target() : std::nullopt;
    if (resolved) {
      // While a change waits for the page, the handles follow its preview; the bounds stay the scene's.
      const IslandDrawing& shown = transform_preview ? *transform_preview : *resolved->drawing;
      if (const auto b = transform::bounds(shown)) {
        // The offset is in world units, which keeps it 10 points on screen. At scale 2 with origin
        // x 100, bounds x 10 and width 20, the offset is 5, so the right corners sit at 135 and
        // the left at 105.
        const double offset = accessibility::kCornerOffset / s;
        const double ox = resolved->origin_x;
        const double oy = resolved->origin_y;
        for (std::uint64_t k = 0; k < 4; ++k) {
          // The handle number `k` both picks the Corner and indexes kCornerLabels, so the labels
          // must follow the Corner order.
          const auto corner = static_cast<transform::Corner>(k);
          const double cx = transform::is_right(corner) ? ox + b->x + b->width + offset : ox + b->x - offset;
          const double cy = transform::is_bottom(corner) ? oy + b->y + b->height + offset : oy + b->y - offset;
          handles.push_back(accessibility::handle(k, std::string(accessibility::kCornerLabels[k]), cx, cy, s));
        }
        if (const auto* pencil = std::get_if<IslandDrawing::Pencil>(&shown.shape)) {
          for (std::size_t k = 0; k < pencil->points.size(); ++k) {
            const HostPoint& p = pencil->points[k];
            // Point handles are numbered after the four corners: the first pencil point is handle
            // 4, labelled "Point 1".
            handles.push_back(accessibility::handle(4 + k, "Point " + std::to_string(k + 1), ox + p.x, oy + p.y, s));
          }
        }
      }
    }
    const IslandDrawing& d = scene->islands[e.island].layers[e.layer].drawings[e.drawing];
    json::Object o;
    // Entry bounds are shifted by the island origin, while island bounds are serialized unshifted.
    o["bounds"] = accessibility::rect(e.bounds.x + e.origin_x, e.bounds.y + e.origin_y, e.bounds.width, e.bounds.height);
    o["handles"] = std::move(handles);
    o["identifier"] = id.serialize();
    o["label"] = json::String(accessibility::label(d));
    o["selected"] = selected;
    drawings[e.island].push_back(std::move(o));
  }
  json::Array islands;
  islands.reserve(scene->islands.size());
  for (std::size_t i = 0; i < scene->islands.size(); ++i) {
    json::Object o;
    o["bounds"] = scene->islands[i].bounds.serialize();
    o["drawings"] = std::move(drawings[i]);
    o["label"] = json::String("Island " + std::to_string(i + 1));
    islands.push_back(std::move(o));
  }
  json::Object document;
  document["camera"] = camera.serialize();
  document["islands"] = std::move(islands);
  document["revision"] = json::String(scene->revision);
  document["sessionId"] = json::String(scene->session_id);
  return json::Value(std::move(document));
}

Handled Engine::accessibility_action(const accessibility::Action& action) {
  // An empty Handled means not handled. This covers a pending change, a missing scene, and an
  // action whose session or revision does not match the current scene.
  if (change_pending || !scene) return {};
  if (action.session_id != scene->session_id || action.revision != scene->revision) return {};
  if (action.action == "select") {
    const std::optional<SelectedDrawing> before = selection;
    if (!set_selection(action.selection)) return {};
    // The event is sent only when the selection actually changed. Reselecting the current drawing
    // is handled but silent.
    return {true, selection != before ? selection_event() : std::nullopt};
  }
  // Movement acts only on the drawing that is already selected.
  if (selection != action.selection) return {};
  const auto step = accessibility::step(action.action);
  if (!step) return {};
  // The call passes whether a handle was named, its number (0 when none), and the one-unit step.
  // Only a "stage:commit" result counts as handled.
  auto event = adjust_selected(action.handle.has_value(), action.handle.value_or(0), step->x, step->y);
  if (!event || event->name != "stage:commit") return {};
  return {true, std::move(event)};
}

Handled Engine::focus_next(bool backwards) {
  if (change_pending || !scene) return {};
  // With no next drawing, `set_selection` receives none. `moved` is then false, yet a cleared
  // selection still produces an event.
  std::optional<SelectedDrawing> next = index.next(*scene, selection, backwards);
  const std::optional<SelectedDrawing> before = selection;
  const bool moved = next.has_value();
  if (!set_selection(std::move(next))) return {};
  return {moved, selection != before ? selection_event() : std::nullopt};
}

}  // namespace qm::canvas::engine
