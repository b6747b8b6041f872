/*
 * Handles the Engine's pointer, key, scroll and zoom input, turning it into camera changes,
 * gestures and outgoing events. pointer_down chooses a gesture (a pan, a transform of the selected
 * drawing, or a stroke) and stores it in `gesture`. drag then updates the camera, the transform
 * preview or the stroke, and up ends the gesture and may propose a commit. Every commit goes
 * through propose, which sets change_pending when it produces an event; while that flag is set,
 * presses, Escape, Delete, arrows and the drawing context do nothing or report an issue. Screen
 * points become world points by subtracting the camera offset and dividing by its scale.
 */
#include "canvas/input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "canvas/transform.h"

namespace qm::canvas::engine {

namespace {

using contract::stage::IslandLayerChange;
using contract::stage::StageCommit;

constexpr double kLimit = kCameraOffsetMax;

// Keeps camera offsets and moved pencil points within ±kCameraOffsetMax.
double clamp_coordinate(double v) { return std::clamp(v, -kLimit, kLimit); }

bool in_range(HostPoint p) { return contract::frame::in_point_range(p.x, p.y); }

Event camera_event(const StageCamera& camera) { return Event{"stage:camera-changed", camera.serialize()}; }

// The pencil copy with point `index` moved by (dx, dy) and kept in range; other drawings, and
// indexes past the path, come back unchanged.
IslandDrawing move_point(IslandDrawing d, std::size_t index, double dx, double dy) {
  // An index past the path, or a drawing that is not a pencil path, leaves the copy unchanged.
  if (auto* pencil = std::get_if<IslandDrawing::Pencil>(&d.shape); pencil && index < pencil->points.size()) {
    HostPoint& p = pencil->points[index];
    p = HostPoint{clamp_coordinate(p.x + dx), clamp_coordinate(p.y + dy)};
  }
  return d;
}

// The ids of the scene and the selection that the page's events name.
json::Object scene_ids(const StageScene& scene) {
  json::Object o;
  o["revision"] = json::String(scene.revision);
  o["sessionId"] = json::String(scene.session_id);
  return o;
}

void add_selection_ids(json::Object& o, const SelectedDrawing& s) {
  o["drawingId"] = json::String(s.drawing_id);
  o["groupId"] = json::String(s.group_id);
  o["islandId"] = json::String(s.island_id);
}

}  // namespace

namespace input {

// Rounds half up: 2.5 becomes 3, and −2.5 becomes −2.
double snap(double v) { return std::floor(v + 0.5); }

Event issue(std::string text) { return Event{"stage:issue", json::String(text)}; }

// Corner handles are tested first, corner k of the array becoming Corner k. After them, the pencil
// point nearest the press within the radius is used, and on a tie the earliest point wins because
// the test is strict. Radius and offset are screen sizes divided by the scale.
std::optional<Handle> drawing_handle(const IslandDrawing& d, HostPoint l, double scale) {
  const double radius = kHandleRadius / scale;
  const double offset = kCornerOffset / scale;
  const auto within = [&](double x, double y) { return std::hypot(x - l.x, y - l.y) <= radius; };
  if (const auto b = transform::bounds(d)) {
    const HostPoint corners[4] = {{b->x - offset, b->y - offset},
                                  {b->x + b->width + offset, b->y - offset},
                                  {b->x + b->width + offset, b->y + b->height + offset},
                                  {b->x - offset, b->y + b->height + offset}};
    for (unsigned k = 0; k < 4; ++k) {
      if (within(corners[k].x, corners[k].y)) return Handle{static_cast<transform::Corner>(k)};
    }
  }
  const auto* pencil = std::get_if<IslandDrawing::Pencil>(&d.shape);
  if (pencil == nullptr) return std::nullopt;
  std::optional<std::size_t> best;
  double best_distance = 0.0;
  for (std::size_t i = 0; i < pencil->points.size(); ++i) {
    const double distance = std::hypot(pencil->points[i].x - l.x, pencil->points[i].y - l.y);
    // Also skips NaN distances.
    if (!(distance <= radius)) continue;
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return Handle{handle::Point{*best}};
}

}  // namespace input

namespace {

HostPoint world_point(const StageCamera& camera, HostPoint p) {
  // Inverts screen = world × scale + offset. With camera x 100 and scale 2, screen x 300 is world
  // x 100.
  return HostPoint{(p.x - camera.x) / camera.scale, (p.y - camera.y) / camera.scale};
}

bool is_drawing_tool(StageTool tool) {
  switch (tool) {
    case StageTool::Pencil:
    case StageTool::Rectangle:
    case StageTool::Ellipse:
    case StageTool::Triangle:
    case StageTool::Diamond:
      return true;
    case StageTool::Select:
    case StageTool::Hand:
    case StageTool::Text:
      break;
  }
  return false;
}

}  // namespace

std::optional<Event> Engine::pointer_down(bool option, bool shell_pan, HostPoint p) {
  // A pan takes priority even while a change is pending. It keeps the press point and the camera
  // so drag can compute offsets from the press.
  if (shell_pan || space_held || tool == StageTool::Hand) {
    gesture = gesture::Pan{p, camera};
    return std::nullopt;
  }
  if (change_pending) return input::issue(input::kWaitForChange);
  const HostPoint c = world_point(camera, p);
  if (tool == StageTool::Select) {
    if (option) {
      // With option held, the selection becomes whatever hit(true, …) returns, and an event is
      // sent only if that differs from the current selection.
      std::optional<SelectedDrawing> h = hit(true, c.x, c.y);
      if (h == selection) return std::nullopt;
      selection = std::move(h);
      rebuild();
      return selection_event();
    }
    if (const auto t = target()) {
      const HostPoint l{c.x - t->origin_x, c.y - t->origin_y};
      // grab is snapped to whole units, so drag's deltas are whole units too.
      const HostPoint grab{input::snap(l.x), input::snap(l.y)};
      const HostPoint origin{t->origin_x, t->origin_y};
      if (const auto h = input::drawing_handle(*t->drawing, l, camera.scale)) {
        gesture = gesture::Transform{*t->drawing, *h, grab, origin};
        return std::nullopt;
      }
      if (const auto b = transform::bounds(*t->drawing)) {
        const double slop = input::kMoveSlop / camera.scale;
        if (l.x >= b->x - slop && l.x <= b->x + b->width + slop && l.y >= b->y - slop &&
            l.y <= b->y + b->height + slop) {
          gesture = gesture::Transform{*t->drawing, handle::Move{}, grab, origin};
          return std::nullopt;
        }
      }
    }
    // A press outside the selected drawing and its handles selects by hit testing. If the result
    // has a target, a move starts at once, so pressing and dragging moves the newly selected
    // drawing.
    std::optional<SelectedDrawing> h = hit(false, c.x, c.y);
    const bool changed = h != selection;
    selection = std::move(h);
    if (changed) rebuild();
    if (const auto t = target()) {
      gesture = gesture::Transform{*t->drawing, handle::Move{},
                                   HostPoint{input::snap(c.x - t->origin_x), input::snap(c.y - t->origin_y)},
                                   HostPoint{t->origin_x, t->origin_y}};
    }
    return changed ? selection_event() : std::nullopt;
  }
  if (!is_drawing_tool(tool) || !scene) return std::nullopt;
  if (!draw_target) return input::issue(input::kChooseIsland);
  // An error in the destination is reported as an issue; an empty destination starts no stroke and
  // reports nothing.
  auto destination = draw_target->destination(*scene, c.x, c.y);
  if (!destination) return input::issue(destination.error());
  if (!*destination) return std::nullopt;
  gesture = gesture::Stroke{drawing::Stroke(std::move(**destination), tool, drawing::object_id("drawing"), c.x, c.y)};
  rebuild_selection();
  return std::nullopt;
}

std::optional<Event> Engine::drag(bool shift, HostPoint p) {
  if (!gesture) return std::nullopt;
  if (const auto* pan = std::get_if<gesture::Pan>(&*gesture)) {
    // Offsets are computed from the camera at the press plus the pointer's total travel, so each
    // drag event does not depend on earlier ones.
    camera.x = clamp_coordinate(pan->camera.x + (p.x - pan->start.x));
    camera.y = clamp_coordinate(pan->camera.y + (p.y - pan->start.y));
    // The batches are in world coordinates: a pan rebuilds nothing.
    return camera_event(camera);
  }
  const HostPoint c = world_point(camera, p);
  if (const auto* t = std::get_if<gesture::Transform>(&*gesture)) {
    // Deltas are measured from the drawing stored at the press, not from the last preview. With
    // grab (10, 10) and the pointer at local (14.6, 9.4), the snap gives (15, 9), so dx is 5 and
    // dy is −1.
    const double dx = input::snap(c.x - t->origin.x) - t->grab.x;
    const double dy = input::snap(c.y - t->origin.y) - t->grab.y;
    IslandDrawing result = t->drawing;
    if (std::holds_alternative<handle::Move>(t->handle)) {
      result = transform::move_drawing(t->drawing, dx, dy);
    } else if (const auto* point = std::get_if<handle::Point>(&t->handle)) {
      result = move_point(t->drawing, point->index, dx, dy);
    } else {
      result = transform::resize(t->drawing, std::get<transform::Corner>(t->handle), shift, dx, dy);
    }
    // An invalid result keeps the previous preview.
    if (result.is_valid()) {
      transform_preview = std::move(result);
      rebuild_selection();
    }
    return std::nullopt;
  }
  auto& stroke = std::get<gesture::Stroke>(*gesture).stroke;
  const auto message = stroke.update(c.x, c.y);
  rebuild_selection();
  if (message) return input::issue(*message);
  return std::nullopt;
}

std::optional<Event> Engine::up(bool shift, HostPoint p) {
  // The release position is applied through drag first, then the gesture is cleared before the
  // result is handled.
  std::optional<Event> dragged = drag(shift, p);
  std::optional<Gesture> ended = std::exchange(gesture, std::nullopt);
  if (!ended) return std::nullopt;
  if (std::holds_alternative<gesture::Pan>(*ended)) {
    rebuild_selection();
    return dragged;
  }
  if (const auto* t = std::get_if<gesture::Transform>(&*ended)) {
    std::optional<IslandDrawing> preview = std::exchange(transform_preview, std::nullopt);
    // An unchanged drawing proposes nothing. If the proposal fails, the preview has already been
    // cleared and only the selection is rebuilt.
    if (preview && !(*preview == t->drawing)) {
      auto proposed = propose_transform(std::move(*preview));
      if (!proposed) rebuild_selection();
      return proposed;
    }
    rebuild_selection();
    return std::nullopt;
  }
  const drawing::Stroke& stroke = std::get<gesture::Stroke>(*ended).stroke;
  IslandDrawing made = stroke.drawing();
  // Only a valid drawing whose proposal produced an event is kept as stroke_preview, together with
  // its origin.
  if (made.is_valid()) {
    const drawing::Destination& d = stroke.destination;
    auto proposed = propose(d.island_id, IslandLayerChange{IslandLayerChange::Draw{d.group_id, made, d.creates_layer}});
    if (proposed) {
      stroke_preview = std::move(made);
      stroke_origin = d.origin;
      rebuild_selection();
      return proposed;
    }
  }
  // A click with the pencil makes no valid drawing: dropped without a word.
  rebuild_selection();
  return dragged;
}

std::optional<Event> Engine::propose(const std::string& island_id, IslandLayerChange change) {
  if (!scene) return std::nullopt;
  StageCommit commit{scene->session_id, scene->revision, island_id, std::move(change)};
  if (!commit.is_valid()) return std::nullopt;
  // Set only when a commit event is actually returned.
  change_pending = true;
  return Event{"stage:commit", commit.serialize()};
}

std::optional<Event> Engine::propose_transform(IslandDrawing drawing) {
  if (!selection) return std::nullopt;
  auto proposed = propose(selection->island_id,
                          IslandLayerChange{IslandLayerChange::TransformDrawing{selection->group_id, drawing}});
  if (proposed) {
    transform_preview = std::move(drawing);
    rebuild_selection();
  }
  return proposed;
}

std::optional<Event> Engine::key(std::uint16_t code, bool down, bool shift, bool command, bool option) {
  // Space is tracked on both press and release; every other key acts only on press.
  if (code == input::kKeySpace) {
    space_held = down;
    return std::nullopt;
  }
  if (!down) return std::nullopt;
  switch (code) {
    case input::kKeyEscape:
      // Escape first cancels a gesture in progress and keeps the selection; with no gesture, it
      // clears the selection. It does nothing while a change is pending.
      if (change_pending) return std::nullopt;
      transform_preview.reset();
      if (gesture) {
        gesture.reset();
        rebuild_selection();
        return std::nullopt;
      }
      selection.reset();
      rebuild();
      return selection_event();
    case input::kKeyZ: {
      // Shift turns undo into redo. No history event is sent without command, when bound is set,
      // or without a scene.
      if (!command || bound || !scene) return std::nullopt;
      json::Object payload;
      payload["direction"] = shift ? "redo" : "undo";
      payload["revision"] = json::String(scene->revision);
      payload["sessionId"] = json::String(scene->session_id);
      return Event{"stage:history", std::move(payload)};
    }
    case input::kKeyDelete:
    case input::kKeyForwardDelete: {
      if (change_pending || !selection) return std::nullopt;
      auto proposed = propose(selection->island_id, IslandLayerChange{IslandLayerChange::RemoveDrawing{
                                                        selection->group_id, selection->drawing_id}});
      if (proposed) {
        delete_pending = true;
        rebuild_selection();
      }
      return proposed;
    }
    case input::kKeyLeft:
    case input::kKeyRight:
    case input::kKeyDown:
    case input::kKeyUp: {
      if (change_pending) return std::nullopt;
      const double d = shift ? input::kArrowShiftStep : input::kArrowStep;
      const double dx = code == input::kKeyLeft ? -d : code == input::kKeyRight ? d : 0.0;
      const double dy = code == input::kKeyUp ? -d : code == input::kKeyDown ? d : 0.0;
      // Option resizes from the bottom-right corner.
      return adjust_selected(option, static_cast<std::size_t>(transform::Corner::BottomRight), dx, dy);
    }
    default:
      return std::nullopt;
  }
}

std::optional<Event> Engine::scroll(bool control, HostPoint p, double dx, double dy) {
  // A non-finite delta or an out-of-range point is ignored. With control held, the factor is e
  // raised to an exponent clamped to ±kWheelZoomExponentMax.
  if (!std::isfinite(dx) || !std::isfinite(dy) || !in_range(p)) return std::nullopt;
  if (control) {
    const double exponent = std::clamp(-input::kWheelZoomRate * dy, -input::kWheelZoomExponentMax,
                                       input::kWheelZoomExponentMax);
    return zoom(p, std::exp(exponent));
  }
  // A plain scroll pans by the raw screen delta.
  camera.x = clamp_coordinate(camera.x + dx);
  camera.y = clamp_coordinate(camera.y + dy);
  return camera_event(camera);
}

// Keeps the world point under p fixed: the new offset is p − c × n. For c.x > 0 the offset must
// stay ≥ −kLimit, giving n ≤ (p.x + kLimit)/c.x; so with p.x 0 and c.x 10, n ≤ kLimit/10. A zero
// coordinate adds no limit.
std::optional<Event> Engine::zoom(HostPoint p, double factor) {
  if (!in_range(p) || !std::isfinite(factor) || !(factor > 0.0)) return std::nullopt;
  const double s = camera.scale;
  const HostPoint c = world_point(camera, p);
  double upper = bound ? kBoundScaleMax : kScaleMax;
  // The new offset p - c x scale must stay within the coordinate range on both axes.
  const auto lower_for = [&](double pv, double cv) {
    if (cv > 0.0) upper = std::min(upper, (pv + kLimit) / cv);
    if (cv < 0.0) upper = std::min(upper, (kLimit - pv) / -cv);
  };
  lower_for(p.x, c.x);
  lower_for(p.y, c.y);
  upper = std::max(upper, s);  // zooming never forces the scale down
  // The scale is clamped between kScaleMin and upper. Because upper was raised to at least the
  // current scale, the offsets are clamped once more below.
  const double n = std::min(std::max(factor * s, kScaleMin), upper);
  camera = StageCamera{clamp_coordinate(p.x - c.x * n), clamp_coordinate(p.y - c.y * n), n};
  rebuild_selection();
  return camera_event(camera);
}

std::optional<Event> Engine::drawing_context(HostPoint p, HostPoint shell) {
  // Offered only in Select mode with no gesture, no pending change and no space held, and only for
  // a drawing on the draw target's island.
  if (change_pending || space_held || gesture || tool != StageTool::Select || !scene) return std::nullopt;
  const HostPoint c = world_point(camera, p);
  const auto h = hit(false, c.x, c.y);
  if (!h || !draw_target || h->island_id != draw_target->island_id) return std::nullopt;
  json::Object payload = scene_ids(*scene);
  add_selection_ids(payload, *h);
  payload["point"] = shell.serialize();
  return Event{"stage:drawing-context", std::move(payload)};
}

Engine::Released Engine::release_to_shell(std::optional<HostPoint> shell) {
  const auto* t = gesture ? std::get_if<gesture::Transform>(&*gesture) : nullptr;
  // Only a move gesture can be released to the shell; anything else returns the default Released.
  if (t == nullptr || !std::holds_alternative<handle::Move>(t->handle)) return {};
  gesture.reset();
  transform_preview.reset();
  rebuild_selection();
  const bool sent = scene && shell && selection;
  // change_pending is set only when the release event is sent, which needs a scene, a shell point
  // and a selection.
  change_pending = sent;
  if (!sent) return {true, std::nullopt};
  json::Object payload = scene_ids(*scene);
  add_selection_ids(payload, *selection);
  payload["point"] = shell->serialize();
  return {true, Event{"stage:drawing-released", std::move(payload)}};
}

// handle 0–3 is a resize corner, and handle 4 or more moves pencil point handle − 4. An unchanged
// or invalid result proposes nothing.
std::optional<Event> Engine::adjust_selected(bool resize, std::size_t handle, double dx, double dy) {
  const auto t = target();
  if (!t) return std::nullopt;
  const IslandDrawing& d = *t->drawing;
  IslandDrawing result = d;
  if (!resize) {
    result = transform::move_drawing(d, dx, dy);
  } else if (handle >= 4) {
    result = move_point(d, handle - 4, dx, dy);
  } else {
    result = transform::resize(d, static_cast<transform::Corner>(handle), false, dx, dy);
  }
  if (result == d || !result.is_valid()) return std::nullopt;
  return propose_transform(std::move(result));
}

}  // namespace qm::canvas::engine
