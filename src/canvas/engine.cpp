/*
 * Keeps the engine's state consistent and rebuilds the two shared batches after changes. Setters
 * check their input against the current scene, reset what depends on it, then call rebuild or
 * rebuild_selection. rebuild draws every unselected drawing into a fresh scene batch, layers in
 * level order, then always calls rebuild_selection, which draws the selected drawing or its
 * transform preview, its handles under the select tool, the stroke in progress and the stroke
 * preview. Each rebuild replaces its batch and increments its version, so a renderer can tell a
 * changed batch from the one it holds. change_pending blocks selection changes and clipboard
 * requests until a new scene or a rejection clears it.
 */
#include "canvas/engine.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "canvas/geometry.h"

namespace qm::canvas::engine {

namespace {

using contract::stage::NativeIslandLayer;
using contract::stage::StageIsland;

constexpr std::string_view kRevisionChanged = "The native stage revision changed.";

// The island's layers by level, ascending; equal levels keep the scene's order.
std::vector<const NativeIslandLayer*> paint_order(const StageIsland& island) {
  std::vector<const NativeIslandLayer*> layers;
  layers.reserve(island.layers.size());
  for (const NativeIslandLayer& layer : island.layers) layers.push_back(&layer);
  // Stable, so levels [2, 0, 2] paint layer 1, then layer 0, then layer 2.
  std::stable_sort(layers.begin(), layers.end(),
                   [](const NativeIslandLayer* a, const NativeIslandLayer* b) { return a->level < b->level; });
  return layers;
}

const StageIsland* find_island(const StageScene& scene, std::string_view id) {
  for (const StageIsland& island : scene.islands) {
    if (island.id == id) return &island;
  }
  return nullptr;
}

bool same_target(const std::optional<drawing::Target>& a, const drawing::Target& b) {
  // False when there is no current target.
  return a && a->island_id == b.island_id && a->group_id == b.group_id;
}

}  // namespace

geometry::SharedBatch Engine::empty_batch() {
  // One empty batch for the whole process, shared by every engine until its first rebuild.
  static const geometry::SharedBatch empty = std::make_shared<const geometry::Batch>();
  return empty;
}

Result<void> Engine::set_scene(StageScene next) {
  // A refused scene leaves every field as it was.
  if (!next.is_valid()) return fail("The native stage scene is invalid.");
  if (scene) {
    // An identical scene keeps the gesture, previews and batch versions.
    if (next == *scene) return {};
    // The page is still working on the proposal: its scenes of this revision are not the answer.
    if (change_pending && next.session_id == scene->session_id && next.revision == scene->revision) return {};
    // Only a new session drops the selection and draw target; within a session a selection
    // survives unless it no longer resolves, checked below.
    if (next.session_id != scene->session_id) {
      selection.reset();
      draw_target.reset();
    }
  }
  // Built from next before it is moved into scene.
  index = index::SpatialIndex(next);
  scene = std::move(next);
  // Any scene taken ends the gesture and the previews, as it settles or replaces whatever was
  // proposed.
  gesture.reset();
  change_pending = false;
  transform_preview.reset();
  stroke_preview.reset();
  delete_pending = false;
  if (selection && !target()) selection.reset();
  rebuild();
  return {};
}

Result<void> Engine::set_camera(const StageCamera& next) {
  const bool offsets = contract::frame::in_point_range(next.x, next.y);
  // While bound, zoom is capped at kBoundScaleMax as well.
  const bool zoom = next.scale >= kScaleMin && next.scale <= kScaleMax && (!bound || next.scale <= kBoundScaleMax);
  if (!offsets || !zoom) return fail("The native stage camera is invalid.");
  camera = next;
  // The scene batch uses island origins only, never the camera, so it is not rebuilt here.
  rebuild_selection();  // handle sizes follow the scale
  return {};
}

Result<void> Engine::set_selection(std::optional<SelectedDrawing> next) {
  // An unchanged selection succeeds even while a change is pending.
  if (next == selection) return {};
  if (change_pending) return fail("Finish the pending drawing change first.");
  std::optional<SelectedDrawing> old = std::move(selection);
  selection = std::move(next);
  // The old selection is put back, so a refused selection changes nothing.
  if (selection && !target()) {
    selection = std::move(old);
    return fail("Choose a drawing in the current stage.");
  }
  // A full rebuild, since the selected drawing moves from the scene batch to the selection batch
  // and back.
  rebuild();
  return {};
}

Result<void> Engine::set_draw_target(std::optional<drawing::Target> next) {
  // Cancels only a stroke gesture; any other gesture goes on.
  const auto drop_stroke = [this] {
    if (gesture && std::holds_alternative<gesture::Stroke>(*gesture)) {
      gesture.reset();
      rebuild_selection();
    }
  };
  if (!next) {
    if (draw_target) {
      drop_stroke();
      draw_target.reset();
    }
    return {};
  }
  if (!scene) return fail("Open the current island before drawing.");
  const StageIsland* island = find_island(*scene, next->island_id);
  if (island == nullptr) return fail("Choose an editable island before drawing.");
  if (next->group_id) {
    const NativeIslandLayer* layer = drawing::find_layer(*island, *next->group_id);
    if (layer == nullptr || layer->kind != contract::stage::LayerKind::Objects) {
      return fail("Select an Objects layer before drawing.");
    }
  }
  // Re-sending the same target keeps a stroke in progress; a different one drops it.
  if (!same_target(draw_target, *next)) drop_stroke();
  draw_target = std::move(next);
  return {};
}

Result<void> Engine::set_tool(StageTool next) {
  if (next == StageTool::Text) return fail("Use Plotweave's text editor to place a text layer.");
  // While a proposal is pending the tool changes but its gesture and preview stay.
  if (next != tool && !change_pending) {
    gesture.reset();
    transform_preview.reset();
  }
  tool = next;
  rebuild_selection();  // handles show only with the select tool
  return {};
}

Result<void> Engine::resolve(std::string_view session_id, std::string_view revision, bool accepted) {
  if (!scene || session_id != scene->session_id) return fail(std::string(kRevisionChanged));
  // The same revision means the answer concerns the scene the proposal was made against.
  if (revision == scene->revision) {
    // Accepted: the scene that follows settles it. Rejected: the previews go and the stored
    // drawings show again.
    if (accepted) return {};
    change_pending = false;
    transform_preview.reset();
    stroke_preview.reset();
    delete_pending = false;
    rebuild_selection();
    return {};
  }
  // Another revision succeeds only when accepted and nothing is pending.
  if (!accepted || change_pending) return fail(std::string(kRevisionChanged));
  return {};
}

json::Value Engine::status() const {
  json::Object out;
  out["camera"] = camera.serialize();
  out["selection"] = selection ? selection->serialize() : json::Value(nullptr);
  out["pending"] = change_pending;
  out["islands"] = static_cast<std::uint64_t>(scene ? scene->islands.size() : 0);
  // Counts cover both batches together.
  out["vertices"] = static_cast<std::uint64_t>(scene_batch->vertices.size() + selection_batch->vertices.size());
  out["textRuns"] = static_cast<std::uint64_t>(scene_batch->text_runs.size() + selection_batch->text_runs.size());
  return out;
}

Result<std::optional<std::string>> Engine::drop_island(const StageHitQuery& query, std::optional<HostPoint> point) const {
  if (!scene || query.session_id != scene->session_id || query.revision != scene->revision) {
    return fail("The drawing stage changed. Drop the element again.");
  }
  if (change_pending) return fail("Wait for the current drawing change to finish, then drop the element again.");
  if (!point) return std::optional<std::string>{};
  // Canvas to world: with camera x 100 and scale 2, canvas x 300 is world x 100.
  const double x = (point->x - camera.x) / camera.scale;
  const double y = (point->y - camera.y) / camera.scale;
  // Backwards, so the last island, painted on top, wins.
  for (auto it = scene->islands.rbegin(); it != scene->islands.rend(); ++it) {
    const auto& b = it->bounds;
    // Left and top edges inside, right and bottom edges outside.
    if (b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height) return std::optional<std::string>(it->id);
  }
  return std::optional<std::string>{};
}

std::optional<Event> Engine::selection_event() const {
  if (!scene) return std::nullopt;
  json::Object payload;
  payload["sessionId"] = json::String(scene->session_id);
  payload["revision"] = json::String(scene->revision);
  payload["selection"] = selection ? selection->serialize() : json::Value(nullptr);
  return Event{"stage:selection-changed", std::move(payload)};
}

std::optional<Resolved> Engine::target() const {
  if (!scene || !selection) return std::nullopt;
  const StageIsland* island = find_island(*scene, selection->island_id);
  if (island == nullptr) return std::nullopt;
  const NativeIslandLayer* layer = drawing::find_layer(*island, selection->group_id);
  if (layer == nullptr) return std::nullopt;
  for (const IslandDrawing& d : layer->drawings) {
    // The pointer into the scene is valid until the scene is replaced.
    if (d.id() == selection->drawing_id) return Resolved{island->bounds.x, island->bounds.y, &d};
  }
  return std::nullopt;
}

std::optional<SelectedDrawing> Engine::hit(bool cycle, double x, double y) const {
  if (!scene) return std::nullopt;
  // The screen tolerance becomes world units: 8 points at scale 2 is 4 units.
  const auto hits = index.hits(*scene, x, y, kHitTolerance / camera.scale);
  if (hits.empty()) return std::nullopt;
  if (selection) {
    const auto at = std::find(hits.begin(), hits.end(), *selection);
    if (at != hits.end()) {
      // With hits [A, B, C] and B selected, a plain click keeps B, a cycling one gives C, and
      // cycling from C wraps to A; a selection not hit gives the front.
      if (!cycle) return *at;
      return std::next(at) == hits.end() ? hits.front() : *std::next(at);
    }
  }
  return hits.front();
}

std::optional<json::Value> Engine::clipboard_request(clipboard::Action action) const {
  // Any pending change, held space, gesture, other tool, or missing scene or target refuses every
  // action.
  if (change_pending || space_held || gesture || tool != StageTool::Select || !scene || !draw_target) {
    return std::nullopt;
  }
  const StageIsland* island = find_island(*scene, draw_target->island_id);
  if (island == nullptr) return std::nullopt;
  if (draw_target->group_id) {
    const NativeIslandLayer* layer = drawing::find_layer(*island, *draw_target->group_id);
    if (layer == nullptr || layer->kind != contract::stage::LayerKind::Objects) return std::nullopt;
  }
  json::Object payload;
  payload["action"] = json::String(clipboard::name(action));
  if (action != clipboard::Action::Paste) {
    // Copy and cut name the selected drawing, which must lie in the target's group.
    if (!selection || !draw_target->group_id || selection->island_id != draw_target->island_id ||
        selection->group_id != *draw_target->group_id || !target()) {
      return std::nullopt;
    }
    payload["drawingId"] = json::String(selection->drawing_id);
  }
  payload["groupId"] = draw_target->group_id ? json::Value(json::String(*draw_target->group_id)) : json::Value(nullptr);
  payload["islandId"] = json::String(draw_target->island_id);
  payload["revision"] = json::String(scene->revision);
  payload["sessionId"] = json::String(scene->session_id);
  return json::Value(std::move(payload));
}

void Engine::rebuild() {
  // Always a new batch, so one a renderer holds is never changed.
  auto batch = std::make_shared<geometry::Batch>();
  if (scene) {
    // The selected drawing is painted in the selection batch, above everything else.
    const auto is_selected = [this](const StageIsland& island, const NativeIslandLayer& layer, const IslandDrawing& d) {
      return selection && selection->drawing_id == d.id() && selection->group_id == layer.id &&
             selection->island_id == island.id;
    };
    // Sized before it is filled: a batch holds what it draws and no more.
    std::size_t vertices = 0;
    std::size_t runs = 0;
    for (const StageIsland& island : scene->islands) {
      for (const NativeIslandLayer& layer : island.layers) {
        for (const IslandDrawing& d : layer.drawings) {
          vertices += geometry::vertex_count(d);
          // Each Text drawing gives one run.
          runs += std::holds_alternative<IslandDrawing::Text>(d.shape) ? 1 : 0;
        }
      }
    }
    batch->vertices.reserve(vertices);
    batch->text_runs.reserve(runs);
    for (const StageIsland& island : scene->islands) {
      // Islands in scene order, layers by level within each, so later islands paint over earlier
      // ones.
      for (const NativeIslandLayer* layer : paint_order(island)) {
        for (const IslandDrawing& d : layer->drawings) {
          if (is_selected(island, *layer, d)) continue;
          geometry::drawing(d, *batch, island.bounds.x, island.bounds.y);
        }
      }
    }
  }
  scene_batch = std::move(batch);
  // Incremented on every rebuild, even when the content is the same.
  ++scene_version;
  rebuild_selection();
}

void Engine::rebuild_selection() {
  auto batch = std::make_shared<geometry::Batch>();
  // While a delete is pending, the selected drawing is in neither batch and so vanishes until the
  // page answers.
  if (!delete_pending) {
    if (const auto resolved = target()) {
      // A transform preview replaces the stored drawing, handles included.
      const IslandDrawing& shown = transform_preview ? *transform_preview : *resolved->drawing;
      geometry::drawing(shown, *batch, resolved->origin_x, resolved->origin_y);
      if (tool == StageTool::Select) {
        geometry::selection(shown, *batch, resolved->origin_x, resolved->origin_y, camera.scale);
      }
    }
  }
  if (gesture) {
    if (const auto* s = std::get_if<gesture::Stroke>(&*gesture)) {
      const drawing::Destination& d = s->stroke.destination;
      geometry::drawing(s->stroke.drawing(), *batch, d.origin.x, d.origin.y);
    }
  }
  // After release, the stroke's drawing stays visible at its island origin until the page answers.
  if (stroke_preview) geometry::drawing(*stroke_preview, *batch, stroke_origin.x, stroke_origin.y);
  // This batch is not pre-sized, so spare capacity is returned.
  batch->vertices.shrink_to_fit();
  batch->text_runs.shrink_to_fit();
  selection_batch = std::move(batch);
  ++selection_version;
}

}  // namespace qm::canvas::engine
