/*
 * Turns the shell page's stage commands into native placement calls and engine operations.
 * `invoke` routes each command by its argument count: "stage:ready", "stage:place" and
 * "stage:drop-hit" are handled here, and the rest run inside one `engine_.with` call in `locked`,
 * which reports a poisoned lock as `kPoisonedLock`. A placement passes the native side a new heap
 * handle holding a strong reference to this Stage, and each handle is freed by `qm_stage_release`.
 * The frame counters are relaxed atomics, and "stage:state" reports them inside the status under
 * "metal".
 */
#include "stage/stage.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::stage {

namespace {

using contract::stage::SelectedDrawing;
using contract::stage::StageCamera;
using contract::stage::StageHitQuery;
using contract::stage::StageScene;
using contract::stage::StageTool;

// The placement that "stage:ready" shows for a moment: the smallest view at the workspace's corner.
constexpr HostRect kReadyBounds{0.0, kWorkspaceTop, 1.0, 1.0};

// `Resolution::deserialize` reads these by position, from (*m)[0] for "sessionId" to (*m)[3] for
// "error". Only "error" carries false, so reordering them breaks the reads.
constexpr std::array<struct_reader::Member, 4> kResolutionMembers = {{
    {"sessionId", true},
    {"revision", true},
    {"accepted", true},
    {"error", false},
}};

Result<void> refuse(std::string_view text) { return fail(std::string(text)); }

template <class T> Result<T> invalid() { return fail(std::string(kInvalidArguments)); }

// An absent rectangle is sent to the native side as an all-zero rect.
qm_rect to_rect(const std::optional<HostRect>& r) {
  return r ? qm_rect{r->x, r->y, r->width, r->height} : qm_rect{0.0, 0.0, 0.0, 0.0};
}

// Whether an occluder of positive size overlaps the bounds as open rectangles: touching edges do
// not count.
bool occludes(const HostRect& o, const HostRect& b) {
  // The negated test also refuses NaN sizes. Example: o={0,0,10,10} and b={10,0,5,5} give 10 < 10
  // false, so an occluder that only touches the bounds does not occlude.
  if (!(o.width > 0.0 && o.height > 0.0)) return false;
  return o.x < b.x + b.width && b.x < o.x + o.width && b.y < o.y + o.height && o.y < b.y + b.height;
}

}  // namespace

// Arrays keep their order, and each object is rebuilt with its keys in sorted order, at every
// depth. Values are moved out under their existing keys, which leaves `in`'s keys in place, so the
// views in `keys` stay valid.
json::Value sorted_keys(json::Value value) {
  if (value.is_array()) {
    for (json::Value& item : value.as_array()) item = sorted_keys(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  json::Object& in = value.as_object();
  std::vector<std::string_view> keys;
  keys.reserve(in.size());
  for (const auto& entry : in) keys.push_back(entry.key());
  std::sort(keys.begin(), keys.end());
  json::Object out;
  out.reserve(in.size());
  for (std::string_view key : keys) out[key] = sorted_keys(std::move(in[key]));
  return out;
}

// A missing or wrongly typed member gives `kInvalidArguments`. "error" may be null or a string.
Result<Resolution> Resolution::deserialize(const json::Value& v) {
  const auto m = struct_reader::read(v, kResolutionMembers);
  if (!m) return invalid<Resolution>();
  auto session = wire::string((*m)[0]);
  auto revision = wire::string((*m)[1]);
  auto accepted = wire::boolean((*m)[2]);
  auto error = wire::nullable<std::string>((*m)[3], wire::string);
  if (!session || !revision || !accepted || !error) return invalid<Resolution>();
  return Resolution{std::move(*session), std::move(*revision), *accepted, std::move(*error)};
}

namespace parse {

Result<std::optional<canvas::drawing::Target>> draw_target(const json::Value& v) {
  auto target = canvas::drawing::Target::deserialize_optional(v);
  if (!target) return invalid<std::optional<canvas::drawing::Target>>();
  return target;
}

Result<std::optional<SelectedDrawing>> selection(const json::Value& v) {
  // JSON null means "no selection", which is distinct from an unreadable value.
  if (v.is_null()) return std::optional<SelectedDrawing>{};
  auto read = SelectedDrawing::deserialize(v);
  if (!read) return invalid<std::optional<SelectedDrawing>>();
  return std::optional<SelectedDrawing>(std::move(*read));
}

Result<Resolution> resolution(const json::Value& v) { return Resolution::deserialize(v); }

Result<StageScene> scene(const json::Value& v) {
  auto read = StageScene::deserialize(v);
  if (!read) return invalid<StageScene>();
  return read;
}

Result<StageCamera> camera(const json::Value& v) {
  auto read = StageCamera::deserialize(v);
  if (!read) return invalid<StageCamera>();
  return read;
}

Result<StageTool> tool(const json::Value& v) {
  auto read = contract::stage::read_stage_tool(v);
  if (!read) return invalid<StageTool>();
  return read;
}

}  // namespace parse

Stage::Stage(const shell::Window& window, std::shared_ptr<shell::Webview> shell)
    : Stage(window.id(), std::move(shell)) {}

Stage::Stage(qm_window window, std::shared_ptr<shell::Webview> shell) : window_(window), shell_(std::move(shell)) {}

// Each call allocates a new `shared_ptr` holding one strong reference, released only by
// `qm_stage_release`. `shared_from_this` requires this Stage to be owned by a `shared_ptr`.
qm_stage* Stage::new_handle() {
  return reinterpret_cast<qm_stage*>(new std::shared_ptr<Stage>(shared_from_this()));
}

// The handle must come from `new_handle` and must not yet have been released.
Stage& Stage::from_handle(qm_stage* handle) { return **reinterpret_cast<std::shared_ptr<Stage>*>(handle); }

// Any kind number outside the first three is counted as a text draw.
void Stage::count_frame(std::uint32_t kind) {
  // Diagnostics only: nothing is ordered by them.
  switch (kind) {
    case static_cast<std::uint32_t>(FrameCounter::Updates):
      update_count_.fetch_add(1, std::memory_order_relaxed);
      return;
    case static_cast<std::uint32_t>(FrameCounter::GpuCompletions):
      gpu_completions_.fetch_add(1, std::memory_order_relaxed);
      return;
    case static_cast<std::uint32_t>(FrameCounter::Presentations):
      presentations_.fetch_add(1, std::memory_order_relaxed);
      return;
    default:
      text_draws_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::uint64_t Stage::frames(FrameCounter counter) const {
  switch (counter) {
    case FrameCounter::Updates:
      return update_count_.load(std::memory_order_relaxed);
    case FrameCounter::GpuCompletions:
      return gpu_completions_.load(std::memory_order_relaxed);
    case FrameCounter::Presentations:
      return presentations_.load(std::memory_order_relaxed);
    case FrameCounter::TextDraws:
      break;
  }
  return text_draws_.load(std::memory_order_relaxed);
}

// Fails with `kWindowUnavailable` on window 0. Every call passes a new handle to `qm_stage_place`,
// and `placed_` turns true only after a successful visible placement.
Result<void> Stage::native_place(const HostRect& bounds, bool hidden, const StagePlacement* placement,
                                 std::span<const StageContentRegion> regions) {
  if (window_ == 0) return refuse(kWindowUnavailable);
  std::vector<qm_stage_region> records;
  records.reserve(regions.size());
  for (const StageContentRegion& r : regions) {
    records.push_back({r.bounds.x, r.bounds.y, r.bounds.width, r.bounds.height, r.interactive});
  }
  const std::optional<HostRect> none;
  // Empty regions are passed as a null pointer with a count of 0. Every rectangle absent from the
  // placement, and all of them for a null placement, goes as a zero rect.
  const bool ok = qm_stage_place(
      window_, new_handle(), hidden, records.empty() ? nullptr : records.data(), records.size(),
      placement != nullptr && placement->shell_space_pan, qm_rect{bounds.x, bounds.y, bounds.width, bounds.height},
      to_rect(placement ? placement->catalogue_ghost : none), to_rect(placement ? placement->layer_controls : none),
      to_rect(placement ? placement->image_frame : none), to_rect(placement ? placement->back_control : none),
      to_rect(placement ? placement->mode_controls : none));
  if (!ok) return refuse(kStageUnavailable);
  if (!hidden) placed_.store(true, std::memory_order_seq_cst);
  return {};
}

// With no arguments only "stage:ready" and "stage:state" are valid; with one argument
// "stage:place" and "stage:drop-hit" return here. Everything else goes to `locked`. Example:
// "stage:tool" with [] fails with `kInvalidArgumentCount` before any lock is taken.
Result<json::Value> Stage::invoke(std::string_view command, const json::Array& args, bool bound) {
  if (args.empty()) {
    if (command == "stage:ready") return ready();
    if (command != "stage:state") return fail(std::string(kInvalidArgumentCount));
  } else if (args.size() != 1) {
    return fail(std::string(kInvalidArgumentCount));
  } else if (command == "stage:place") {
    return place(args[0]);
  } else if (command == "stage:drop-hit") {
    return drop_hit(args[0]);
  }
  try {
    return locked(command, args, bound);
  } catch (...) {
    // The failure poisoned the lock: this and every later locked command answer so.
    return fail(std::string(kPoisonedLock));
  }
}

Result<json::Value> Stage::ready() {
  // Once placed, "stage:ready" answers true at once. Otherwise the stage is shown at
  // `kReadyBounds` and then hidden, and the answer is true only when both succeed. `&&` skips the
  // hide when the show fails.
  if (placed()) return json::Value(true);
  const bool shown = native_place(kReadyBounds, false, nullptr, {}).has_value() &&
                     native_place(kReadyBounds, true, nullptr, {}).has_value();
  return json::Value(shown);
}

Result<json::Value> Stage::place(const json::Value& arg) {
  // A null argument hides the stage.
  if (arg.is_null()) {
    auto hidden = native_place(HostRect{}, true, nullptr, {});
    if (!hidden) return fail(hidden.error());
    return json::Value(nullptr);
  }
  auto placement = StagePlacement::deserialize(arg);
  if (!placement) return fail(std::string(kInvalidArguments));
  const auto content = placement->validated_content();
  const HostRect& b = placement->bounds;
  // Bounds with x below 0 or y above `kWorkspaceTop`, or content that fails validation, are
  // refused before anything is placed.
  if (!content || b.x < 0.0 || b.y < kWorkspaceTop) return fail(std::string(kOutsideWorkspace));
  // A zero width or height, or any occluder overlapping the bounds, still places the stage but
  // hidden, so `placed_` is not set.
  const bool hidden = b.width == 0.0 || b.height == 0.0 ||
                      std::any_of(placement->occluders.begin(), placement->occluders.end(),
                                  [&](const HostRect& o) { return occludes(o, b); });
  auto placed = native_place(b, hidden, &*placement, content->regions());
  if (!placed) return fail(placed.error());
  return json::Value(nullptr);
}

Result<json::Value> Stage::drop_hit(const json::Value& arg) {
  auto query = StageHitQuery::deserialize(arg);
  if (!query) return fail(std::string(kInvalidArguments));
  if (!query->is_valid()) return fail(std::string(kDropPointInvalid));
  if (window_ == 0) return fail(std::string(kWindowUnavailable));
  std::optional<contract::frame::HostPoint> point;
  double x = 0.0;
  double y = 0.0;
  // When the native side cannot map the point, `point` stays none, and the reply is "outside"
  // whatever the engine answers.
  if (qm_stage_drop_point(window_, &x, &y, query->point.x, query->point.y)) point = contract::frame::HostPoint{x, y};
  std::optional<Result<std::optional<std::string>>> island;
  try {
    // The outer optional is none on a poisoned lock, and a failed `Result` carries the engine's
    // refusal. A present empty string optional means no island was found at the point.
    island = engine_.with([&](Engine& e) { return e.drop_island(*query, point); });
  } catch (...) {
    return fail(std::string(kPoisonedLock));
  }
  if (!island) return fail(std::string(kPoisonedLock));
  if (!*island) return fail(island->error());
  json::Object reply;
  if (!point) {
    reply["kind"] = "outside";
  } else if (!**island) {
    reply["kind"] = "empty";
  } else {
    reply["islandId"] = json::String(***island);
    reply["kind"] = "island";
  }
  reply["revision"] = json::String(query->revision);
  reply["sessionId"] = json::String(query->session_id);
  return json::Value(std::move(reply));
}

Result<json::Value> Stage::locked(std::string_view command, const json::Array& args, bool bound) {
  // Parsing happens inside the lock as well, so each command is read and applied as one step.
  const auto answered = engine_.with([&](Engine& e) -> Result<json::Value> {
    const auto done = [](Result<void> r) -> Result<json::Value> {
      if (!r) return fail(r.error());
      return json::Value(nullptr);
    };
    // Arguments are empty here only for "stage:state". The counters are merged into the status and
    // every object's keys are sorted.
    if (args.empty()) {
      json::Value status = e.status();
      json::Object metal;
      metal["gpuCompletions"] = frames(FrameCounter::GpuCompletions);
      metal["presentations"] = frames(FrameCounter::Presentations);
      metal["textDraws"] = frames(FrameCounter::TextDraws);
      metal["updateCount"] = frames(FrameCounter::Updates);
      status.as_object()["metal"] = std::move(metal);
      return sorted_keys(std::move(status));
    }
    const json::Value& arg = args[0];
    if (command == "stage:tool") {
      auto tool = parse::tool(arg);
      return tool ? done(e.set_tool(*tool)) : fail(tool.error());
    }
    if (command == "stage:scene") {
      auto scene = parse::scene(arg);
      if (!scene) return fail(scene.error());
      auto set = e.set_scene(std::move(*scene));
      // `bound` changes only when `set_scene` succeeds, so a refused scene keeps the previous
      // flag.
      if (set) e.bound = bound;
      return done(std::move(set));
    }
    if (command == "stage:camera") {
      auto camera = parse::camera(arg);
      return camera ? done(e.set_camera(*camera)) : fail(camera.error());
    }
    if (command == "stage:select") {
      auto selection = parse::selection(arg);
      return selection ? done(e.set_selection(std::move(*selection))) : fail(selection.error());
    }
    if (command == "stage:draw-target") {
      auto target = parse::draw_target(arg);
      return target ? done(e.set_draw_target(std::move(*target))) : fail(target.error());
    }
    if (command == "stage:resolve-commit") {
      auto resolution = parse::resolution(arg);
      if (!resolution) return fail(resolution.error());
      return done(e.resolve(resolution->session_id, resolution->revision, resolution->accepted));
    }
    return fail(std::string(kCommandUnavailable));
  });
  // None here means `with` found the lock already poisoned.
  if (!answered) return fail(std::string(kPoisonedLock));
  return *answered;
}

}  // namespace qm::stage

// Frees one handle from `new_handle`; the Stage itself is destroyed only when its last strong
// reference goes.
extern "C" void qm_stage_release(qm_stage* stage) {
  delete reinterpret_cast<std::shared_ptr<qm::stage::Stage>*>(stage);
}
