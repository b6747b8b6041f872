// The core's half of the stage's plain-function surface: the canvas view's input, snapshots and
// counters. Every input call checks its arguments first, runs one engine operation under the
// stage's lock, and emits the operation's event to the shell page only once the lock is released.
// Nothing is thrown across this surface: an exception inside an engine operation poisons the lock
// and the call ends there.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "broker/emit.h"
#include "canvas/accessibility.h"
#include "canvas/clipboard.h"
#include "canvas/input.h"
#include "qm/clipboard.h"
#include "qm/stage_accessibility.h"
#include "stage/stage.h"

namespace qm::stage {
namespace {

using canvas::engine::Event;
using contract::frame::HostPoint;

// `qm_stage_snapshot` hands the engine's vertex storage to the view as `qm_stage_vertex` pointers.
// These asserts make a change to either layout stop the build rather than corrupt the batches the
// view reads.
static_assert(sizeof(qm_stage_vertex) == sizeof(canvas::geometry::Vertex), "the view reads the batches' vertices");
static_assert(std::is_standard_layout_v<canvas::geometry::Vertex>);

// The accepted range is closed: [-kCoordinateLimit, kCoordinateLimit]. NaN fails both comparisons
// and infinities lie outside it, so neither reaches the engine.
bool coordinate(double v) { return v >= -contract::frame::kCoordinateLimit && v <= contract::frame::kCoordinateLimit; }
bool point(double x, double y) { return coordinate(x) && coordinate(y); }

// Runs one engine operation under the lock; none when the lock is poisoned or the operation failed.
template <class F> auto locked(qm_stage* handle, F&& op) -> std::optional<std::invoke_result_t<F, Engine&>> {
  // Every exception, from `from_handle` as well as from the operation, ends here as none, so
  // nothing is thrown back into the view's code.
  try {
    return Stage::from_handle(handle).engine().with(std::forward<F>(op));
  } catch (...) {
    return std::nullopt;
  }
}

void emit(qm_stage* handle, std::optional<Event> event) { Stage::from_handle(handle).emit(std::move(event)); }

// One input call: the operation under the lock, then its event with no lock held.
template <class F> void run_input(qm_stage* handle, F&& op) {
  // `event` is none when the lock is poisoned. Otherwise it holds the operation's optional event,
  // and `Stage::emit` drops an empty one, so an operation with nothing to report emits nothing.
  auto event = locked(handle, std::forward<F>(op));
  if (event) emit(handle, std::move(*event));
}

}  // namespace

// The payload becomes the only argument of the shell event. The outcome of `emit_shell` is
// discarded, so an unreachable shell page never fails the input call that caused it.
void Stage::emit(std::optional<Event> event) const {
  if (!event) return;
  json::Array args;
  args.push_back(std::move(event->payload));
  (void)broker::emit_shell(shell_, event->name, std::move(args));
}

}  // namespace qm::stage

// Owns a copy of the engine's draw list, so the pointers in a `StageSnapshot` stay valid after the
// lock is released and the engine moves on. `qm_stage_free_snapshot` deletes it.
struct qm_stage_draw_list {
  qm::canvas::engine::DrawList batches;
};

extern "C" {

using qm::canvas::engine::Engine;
using qm::contract::frame::HostPoint;

// Kind 0 is `pointer_down`, 1 is `drag` and 2 is `up`. Any other kind, a null stage or a point
// outside the limit returns without touching the engine.
void qm_stage_pointer(qm_stage* stage, int kind, bool shift, bool option, bool shell_pan, double x, double y) {
  if (stage == nullptr || !qm::stage::point(x, y)) return;
  const HostPoint p{x, y};
  switch (kind) {
    case 0:
      return qm::stage::run_input(stage, [&](Engine& e) { return e.pointer_down(option, shell_pan, p); });
    case 1:
      return qm::stage::run_input(stage, [&](Engine& e) { return e.drag(shift, p); });
    case 2:
      return qm::stage::run_input(stage, [&](Engine& e) { return e.up(shift, p); });
    default:
      return;
  }
}

void qm_stage_key(qm_stage* stage, uint16_t key_code, bool down, bool shift, bool command, bool option) {
  if (stage == nullptr) return;
  qm::stage::run_input(stage, [&](Engine& e) { return e.key(key_code, down, shift, command, option); });
}

void qm_stage_scroll(qm_stage* stage, bool control, double x, double y, double dx, double dy) {
  // The deltas only need to be finite; they are not held to the coordinate limit, while the
  // pointer position is.
  if (stage == nullptr || !std::isfinite(dx) || !std::isfinite(dy) || !qm::stage::point(x, y)) return;
  qm::stage::run_input(stage, [&](Engine& e) { return e.scroll(control, HostPoint{x, y}, dx, dy); });
}

void qm_stage_magnify(qm_stage* stage, double x, double y, double factor) {
  if (stage == nullptr || !qm::stage::point(x, y)) return;
  qm::stage::run_input(stage, [&](Engine& e) { return e.zoom(HostPoint{x, y}, factor); });
}

void qm_stage_drawing_context(qm_stage* stage, double x, double y, double shell_x, double shell_y) {
  if (stage == nullptr || !qm::stage::point(x, y) || !qm::stage::point(shell_x, shell_y)) return;
  qm::stage::run_input(stage,
                       [&](Engine& e) { return e.drawing_context(HostPoint{x, y}, HostPoint{shell_x, shell_y}); });
}

// `at` stays none when the release is not inside or the shell point is out of range, so the engine
// sees a release with no shell position. The call returns false on a null stage or a poisoned
// lock, and otherwise emits the event and returns the engine's `handled`.
bool qm_stage_release_to_shell(qm_stage* stage, bool inside, double shell_x, double shell_y) {
  if (stage == nullptr) return false;
  std::optional<HostPoint> at;
  if (inside && qm::stage::point(shell_x, shell_y)) at = HostPoint{shell_x, shell_y};
  auto released = qm::stage::locked(stage, [&](Engine& e) { return e.release_to_shell(at); });
  if (!released) return false;
  qm::stage::emit(stage, std::move(released->event));
  return released->handled;
}

bool qm_stage_prefers_pan(qm_stage* stage) {
  if (stage == nullptr) return false;
  // Pan is preferred while the Hand tool is active or space is held. A poisoned lock answers
  // false.
  return qm::stage::locked(stage, [](Engine& e) { return e.tool == qm::contract::stage::StageTool::Hand || e.space_held; })
      .value_or(false);
}

bool qm_stage_has_drawing_history(qm_stage* stage) {
  if (stage == nullptr) return false;
  // `bound` is set by a successful "stage:scene" from the caller's flag, so there is drawing
  // history only for a scene set while unbound.
  return qm::stage::locked(stage, [](Engine& e) { return !e.bound; }).value_or(false);
}

StageSnapshot qm_stage_snapshot(qm_stage* stage) {
  // The renderer goes on drawing the last state after a failure: the poison flag is not consulted.
  return qm::stage::Stage::from_handle(stage).engine().read_even_poisoned([](const Engine& e) {
    // The copy is made while the engine is read. Ownership passes to the caller through
    // `s.draw_list`, and it must be given to `qm_stage_free_snapshot` exactly once.
    auto* list = new qm_stage_draw_list{e.draw_list()};
    const auto& scene = *list->batches.scene;
    const auto& selection = *list->batches.selection;
    StageSnapshot s{};
    // These pointers and the counts below refer to the copy in `list`, not to the engine's own
    // batches.
    s.scene_vertices = reinterpret_cast<const qm_stage_vertex*>(scene.vertices.data());
    s.selection_vertices = reinterpret_cast<const qm_stage_vertex*>(selection.vertices.data());
    s.scene_vertex_count = scene.vertices.size();
    s.selection_vertex_count = selection.vertices.size();
    s.scene_text_count = scene.text_runs.size();
    s.selection_text_count = selection.text_runs.size();
    s.scene_version = list->batches.scene_version;
    s.selection_version = list->batches.selection_version;
    s.scale = static_cast<float>(e.camera.scale);
    s.x = static_cast<float>(e.camera.x);
    s.y = static_cast<float>(e.camera.y);
    s.draw_list = list;
    return s;
  });
}

bool qm_stage_text(const qm_stage_draw_list* draw_list, int batch, uint64_t index, StageTextRecord* record) {
  if (draw_list == nullptr || record == nullptr) return false;
  // Batch 0 selects the scene; any other number selects the selection.
  const auto& runs = (batch == 0 ? draw_list->batches.scene : draw_list->batches.selection)->text_runs;
  if (index >= runs.size()) return false;
  const auto& run = runs[index];
  *record = StageTextRecord{run.text.c_str(), run.after_vertex, run.x, run.y, run.size};
  return true;
}

void qm_stage_free_snapshot(qm_stage_draw_list* draw_list) { delete draw_list; }

// Only `kind` is used. It is counted as a diagnostic and nothing else happens to the frame.
void qm_stage_frame(qm_stage* stage, uint32_t kind, uint64_t, double, double) {
  qm::stage::Stage::from_handle(stage).count_frame(kind);
}

void qm_stage_clipboard(qm_stage* stage, int action, qm_canvas_view* view) {
  const auto which = qm::canvas::clipboard::from_number(action);
  if (stage == nullptr || !which) return;
  // `shared_from_this` keeps the Stage alive for the whole clipboard action.
  qm::canvas::clipboard::action(qm::stage::Stage::from_handle(stage).shared_from_this(), *which, view);
}

char* qm_stage_accessibility(qm_stage* stage) {
  if (stage == nullptr) return nullptr;
  // `document` is none on a poisoned lock. The inner value is empty when the engine has no
  // accessibility tree, and that returns null too.
  auto document = qm::stage::locked(stage, [](Engine& e) { return e.accessibility(); });
  if (!document || !*document) return nullptr;
  // Written out once the lock is released.
  const std::string text = qm::json::write(**document);
  // `malloc` pairs with the `std::free` in `qm_stage_free_accessibility`. The copy includes the
  // terminating NUL.
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

void qm_stage_free_accessibility(char* text) { std::free(text); }

bool qm_stage_accessibility_action(qm_stage* stage, const char* message) {
  if (stage == nullptr || message == nullptr) return false;
  // Read before the lock is taken.
  auto action = qm::canvas::engine::accessibility::Action::deserialize_text(message);
  if (!action) return false;
  auto done = qm::stage::locked(stage, [&](Engine& e) { return e.accessibility_action(*action); });
  if (!done) return false;
  qm::stage::emit(stage, std::move(done->event));
  return done->handled;
}

bool qm_stage_focus_next(qm_stage* stage, bool backwards) {
  if (stage == nullptr) return false;
  // Same pattern as the accessibility action: false on a poisoned lock, otherwise the event is
  // emitted unlocked and `handled` is returned.
  auto done = qm::stage::locked(stage, [&](Engine& e) { return e.focus_next(backwards); });
  if (!done) return false;
  qm::stage::emit(stage, std::move(done->event));
  return done->handled;
}

}  // extern "C"
