// Feeds a sequence of page commands and user input to one stage and its canvas engine: a JSON
// array whose elements are [command, argument] with the command one of "scene", "camera",
// "select", "target", "tool", "resolve", "drop" and "hit" (straight to the engine), "invoke"
// ([name, args, bound] through the stage's router), or the input "down", "drag", "up", "key",
// "scroll", "zoom", "context", "release" and "adjust" (the engine's input operations, after the
// checks the canvas view's plain functions make). After every step the engine must hold a valid
// state; a refused command must leave it exactly as it was; every proposal must be a valid commit.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "canvas/engine.h"
#include "canvas/input.h"
#include "contract/stage_commit.h"
#include "double/stage.h"
#include "stage/stage.h"
#include "support/json.h"
#include "support/wire.h"

namespace {

using namespace qm;
using namespace qm::canvas::engine;
using qm::contract::stage::read_stage_tool;
namespace drawing = qm::canvas::drawing;

[[noreturn]] void broken() { std::abort(); }

struct State {
  std::optional<StageScene> scene;
  std::optional<SelectedDrawing> selection;
  std::optional<drawing::Target> target;
  StageCamera camera;
  StageTool tool;
  bool pending;
  std::uint64_t scene_version, selection_version;
  bool operator==(const State&) const = default;
};
State state_of(const Engine& e) {
  return {e.scene, e.selection, e.draw_target, e.camera, e.tool, e.change_pending, e.scene_version, e.selection_version};
}

void check_valid(const Engine& e) {
  if (e.scene && !e.scene->is_valid()) broken();
  if (!e.scene && (e.selection || e.draw_target || !e.index.entries().empty())) broken();
  if (e.selection && !e.target()) broken();
  const auto& c = e.camera;
  if (!(std::fabs(c.x) <= 32768 && std::fabs(c.y) <= 32768 && c.scale >= kScaleMin && c.scale <= kScaleMax)) broken();
  if (!e.scene_batch || !e.selection_batch) broken();
  if (e.scene_batch->vertices.size() % 3 != 0 || e.selection_batch->vertices.size() % 3 != 0) broken();
  for (const auto& run : e.scene_batch->text_runs) {
    if (run.after_vertex > e.scene_batch->vertices.size()) broken();
  }
  std::size_t drawings = 0;
  if (e.scene) {
    for (const auto& island : e.scene->islands) {
      for (const auto& layer : island.layers) drawings += layer.drawings.size();
    }
  }
  if (e.index.entries().size() > drawings) broken();
  (void)json::write(e.status(), json::KeyOrder::Sorted);
}

// One command; answers whether it was refused.
bool apply(Engine& e, std::string_view command, const json::Value& arg) {
  if (command == "scene") {
    const auto scene = StageScene::deserialize(arg);
    return !scene || !e.set_scene(*scene);
  }
  if (command == "camera") {
    const auto camera = StageCamera::deserialize(arg);
    return !camera || !e.set_camera(*camera);
  }
  if (command == "select") {
    if (arg.is_null()) return !e.set_selection(std::nullopt);
    const auto selection = SelectedDrawing::deserialize(arg);
    return !selection || !e.set_selection(*selection);
  }
  if (command == "target") {
    const auto target = drawing::Target::deserialize_optional(arg);
    return !target || !e.set_draw_target(*target);
  }
  if (command == "tool") {
    const auto tool = read_stage_tool(arg);
    return !tool || !e.set_tool(*tool);
  }
  if (command == "resolve") {
    const auto r = qm::stage::Resolution::deserialize(arg);
    return !r || !e.resolve(r->session_id, r->revision, r->accepted);
  }
  if (command == "drop") {
    const auto query = StageHitQuery::deserialize(arg);
    if (query) (void)e.drop_island(*query, query->point);
    return true;  // a question: changes nothing either way
  }
  if (command == "hit") {
    const auto point = contract::frame::HostPoint::deserialize(arg);
    if (point) {
      (void)e.hit(false, point->x, point->y);
      (void)e.hit(true, point->x, point->y);
      if (e.scene) (void)e.index.next(*e.scene, e.selection, point->x < 0);
    }
    return true;
  }
  return true;
}

// The members of an input step's argument array, as numbers and flags.
std::optional<double> number_at(const json::Array& a, std::size_t i) {
  return i < a.size() ? wire::number(&a[i]) : std::nullopt;
}
bool flag_at(const json::Array& a, std::size_t i) { return i < a.size() && a[i].is_bool() && a[i].get_bool(); }
bool in_range(double x, double y) { return contract::frame::in_point_range(x, y); }

// One input step, checked as the canvas view's plain functions check it; the event, if any.
std::optional<std::optional<Event>> run_input(Engine& e, std::string_view command, const json::Value& arg) {
  if (command == "release") {
    std::optional<HostPoint> at;
    if (const auto point = contract::frame::HostPoint::deserialize(arg); point && in_range(point->x, point->y)) {
      at = *point;
    }
    return e.release_to_shell(at).event;
  }
  const auto* a = arg.if_array();
  if (a == nullptr) return std::nullopt;
  const auto n = [&](std::size_t i) { return number_at(*a, i).value_or(0.0); };
  const auto f = [&](std::size_t i) { return flag_at(*a, i); };
  if (command == "down" || command == "drag" || command == "up") {
    const HostPoint p{n(2), n(3)};
    if (!in_range(p.x, p.y)) return std::optional<Event>{};
    if (command == "down") return e.pointer_down(f(0), f(1), p);
    return command == "drag" ? e.drag(f(0), p) : e.up(f(0), p);
  }
  if (command == "key") {
    return e.key(static_cast<std::uint16_t>(static_cast<std::uint64_t>(std::fabs(n(0))) & 0xFFFF), f(1), f(2), f(3),
                 f(4));
  }
  if (command == "scroll") {
    if (!std::isfinite(n(3)) || !std::isfinite(n(4)) || !in_range(n(1), n(2))) return std::optional<Event>{};
    return e.scroll(f(0), {n(1), n(2)}, n(3), n(4));
  }
  if (command == "zoom") {
    if (!in_range(n(0), n(1))) return std::optional<Event>{};
    return e.zoom({n(0), n(1)}, n(2));
  }
  if (command == "context") {
    if (!in_range(n(0), n(1)) || !in_range(n(2), n(3))) return std::optional<Event>{};
    return e.drawing_context({n(0), n(1)}, {n(2), n(3)});
  }
  if (command == "adjust") {
    return e.adjust_selected(f(0), static_cast<std::size_t>(std::fabs(n(1))) % 64, n(2), n(3));
  }
  return std::nullopt;
}

void check_event(const Engine& e, const std::optional<Event>& event) {
  if (!event) return;
  (void)json::write(event->payload, json::KeyOrder::Sorted);
  if (event->name != "stage:commit") return;
  const auto commit = contract::stage::StageCommit::deserialize(event->payload);
  if (!commit || !commit->is_valid() || !e.change_pending) broken();
}

// A router command: [name, args, bound]. A refusal leaves the engine as it was.
void invoke(qm::stage::Stage& stage, const json::Value& arg) {
  const auto* a = arg.if_array();
  if (a == nullptr || a->size() != 3 || !(*a)[0].is_string() || !(*a)[1].is_array()) return;
  const auto& name = (*a)[0].get_string();
  const State before = *stage.engine().with([](Engine& e) { return state_of(e); });
  const auto r = stage.invoke(std::string_view(name.data(), name.size()), (*a)[1].get_array(), flag_at(*a, 2));
  if (r) {
    (void)json::write(*r);
  } else if (!(*stage.engine().with([](Engine& e) { return state_of(e); }) == before)) {
    broken();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_array()) return 0;
  const auto stage = std::make_shared<qm::stage::Stage>(qm_window{1}, nullptr);
  for (const json::Value& step : value->get_array()) {
    const auto* pair = step.if_array();
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string()) continue;
    const auto& text = (*pair)[0].get_string();
    const std::string_view name(text.data(), text.size());
    if (name == "invoke") {
      invoke(*stage, (*pair)[1]);
    } else {
      stage->engine().with([&](Engine& engine) {
        if (const auto event = run_input(engine, name, (*pair)[1])) {
          check_event(engine, *event);
          return;
        }
        const State before = state_of(engine);
        const bool refused = apply(engine, name, (*pair)[1]);
        if (refused && !(state_of(engine) == before)) broken();
      });
    }
    stage->engine().with([](Engine& engine) { check_valid(engine); });
  }
  // The canvas view's double keeps the stage reference of a shown placement.
  qm::platform_double::StageView::get().reset();
  return 0;
}
