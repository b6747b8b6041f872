#pragma once
// The drawing stage's state machine: the page's scene and the index over it, the selection and
// draw target, the gesture in progress, the local previews that stand in for a proposal until the
// page answers, the camera and the tool; and the two triangle batches built from them.
//
// It holds no lock: its owner serialises every call. Batches are immutable once built and shared
// by reference count, so a renderer may keep a snapshot after the owner's lock is released.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/batch.h"
#include "canvas/clipboard.h"
#include "canvas/drawing.h"
#include "canvas/gesture.h"
#include "canvas/index.h"
#include "contract/stage_commit.h"
#include "contract/stage_scene.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::canvas::engine {

namespace accessibility {
struct Action;
}

using contract::stage::IslandDrawing;
using contract::stage::SelectedDrawing;
using contract::stage::StageCamera;
using contract::stage::StageHitQuery;
using contract::stage::StageScene;
using contract::stage::StageTool;

// Camera limits: offsets within the wire's coordinate range, zoom 0.1 to 16, and at most 1.5
// while the stage serves a native Pan lease.
inline constexpr double kCameraOffsetMax = contract::frame::kCoordinateLimit;
inline constexpr double kScaleMin = 0.1;
inline constexpr double kScaleMax = 16.0;
inline constexpr double kBoundScaleMax = 1.5;
// Hit tolerance in screen points.
inline constexpr double kHitTolerance = 8.0;

// What one renderer snapshot holds.
struct DrawList {
  geometry::SharedBatch scene;
  geometry::SharedBatch selection;
  std::uint64_t scene_version = 0;
  std::uint64_t selection_version = 0;
};

// One event for the page: its name and payload.
struct Event {
  std::string name;
  json::Value payload;
};

// Whether an operation did what it was asked, and its event.
struct Handled {
  bool handled = false;
  std::optional<Event> event;
};

// The selected drawing as found in the scene.
struct Resolved {
  double origin_x = 0.0;
  double origin_y = 0.0;
  const IslandDrawing* drawing = nullptr;
};

struct Engine {
  std::optional<StageScene> scene;
  index::SpatialIndex index;
  std::optional<SelectedDrawing> selection;
  std::optional<drawing::Target> draw_target;
  std::optional<Gesture> gesture;
  std::optional<IslandDrawing> transform_preview;
  std::optional<IslandDrawing> stroke_preview;
  HostPoint stroke_origin;
  geometry::SharedBatch scene_batch = empty_batch();
  geometry::SharedBatch selection_batch = empty_batch();
  std::uint64_t scene_version = 0;
  std::uint64_t selection_version = 0;
  StageCamera camera;
  bool delete_pending = false;
  bool change_pending = false;
  bool space_held = false;
  bool bound = false;
  StageTool tool = StageTool::Select;

  Result<void> set_scene(StageScene next);
  Result<void> set_camera(const StageCamera& next);
  Result<void> set_selection(std::optional<SelectedDrawing> next);
  Result<void> set_draw_target(std::optional<drawing::Target> next);
  Result<void> set_tool(StageTool next);
  // The page's answer to a proposal.
  Result<void> resolve(std::string_view session_id, std::string_view revision, bool accepted);
  // {"camera", "islands", "pending", "selection", "textRuns", "vertices"}.
  json::Value status() const;
  // The island under a canvas point dropped from the page, last island first.
  Result<std::optional<std::string>> drop_island(const StageHitQuery& query, std::optional<HostPoint> point) const;
  std::optional<Event> selection_event() const;
  // The selection resolved in the scene.
  std::optional<Resolved> target() const;
  // The drawing a click at the world point (x, y) selects; `cycle` steps past the selected one.
  std::optional<SelectedDrawing> hit(bool cycle, double x, double y) const;
  void rebuild();
  void rebuild_selection();

  // --- clipboard and accessibility ---
  // The payload of "stage:clipboard" for `action`, keys in byte order: none while the engine is
  // busy or off the select tool, without a scene or a draw target in it, and for copy and cut
  // without a selected drawing in the target's group. A paste's text is added by the caller.
  std::optional<json::Value> clipboard_request(clipboard::Action action) const;
  // The accessibility document of the scene; none without one (accessibility.cpp).
  std::optional<json::Value> accessibility() const;
  // Performs an action message: handled when it selected, or when it proposed a change.
  Handled accessibility_action(const accessibility::Action& action);
  // Tab: the selection moves to the next drawing in stacking order (the previous one backwards);
  // handled when there was one. Past either end the selection is cleared.
  Handled focus_next(bool backwards);

  // --- input from the canvas view; points are canvas points (input.cpp) ---
  std::optional<Event> pointer_down(bool option, bool shell_pan, HostPoint p);
  std::optional<Event> drag(bool shift, HostPoint p);
  std::optional<Event> up(bool shift, HostPoint p);
  // A key by its macOS key code.
  std::optional<Event> key(std::uint16_t code, bool down, bool shift, bool command, bool option);
  std::optional<Event> scroll(bool control, HostPoint p, double dx, double dy);
  // Zooms by `factor` about p: the world point under p stays there.
  std::optional<Event> zoom(HostPoint p, double factor);
  // A secondary click at p, which the shell sees at `shell` (shell layout coordinates).
  std::optional<Event> drawing_context(HostPoint p, HostPoint shell);
  using Released = Handled;
  // The pointer went up outside the canvas, over the shell at `shell` when known.
  Released release_to_shell(std::optional<HostPoint> shell);
  // A proposal of one change to the page: "stage:commit", which sets change_pending.
  std::optional<Event> propose(const std::string& island_id, contract::stage::IslandLayerChange change);
  std::optional<Event> propose_transform(IslandDrawing drawing);
  // Moves the selected drawing, or resizes it by a handle (0 to 3 corners, 4 on pencil points).
  std::optional<Event> adjust_selected(bool resize, std::size_t handle, double dx, double dy);

  DrawList draw_list() const { return {scene_batch, selection_batch, scene_version, selection_version}; }

  static geometry::SharedBatch empty_batch();
};

}  // namespace qm::canvas::engine
