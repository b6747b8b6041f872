// Feeds a sequence of page commands to one canvas engine: a JSON array whose elements are
// [command, argument] with the command one of "scene", "camera", "select", "target", "tool",
// "resolve", "drop" and "hit". After every step the engine must hold a valid state; a refused
// command must leave it exactly as it was.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "canvas/engine.h"
#include "support/json.h"
#include "support/wire.h"

namespace {

using namespace qm;
using namespace qm::canvas::engine;
using qm::contract::stage::read_stage_tool;
namespace drawing = qm::canvas::drawing;

[[noreturn]] void broken() { std::abort(); }

// The page's answer to a proposal: sessionId, revision, accepted and an unused error text; four
// members exactly, unknown keys refused.
struct Resolution {
  std::string session_id;
  std::string revision;
  bool accepted = false;
};
std::optional<Resolution> read_resolution(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kNames = {"sessionId", "revision", "accepted", "error"};
  const auto all = wire::structure(v, kNames);
  if (!all) return std::nullopt;
  auto session = wire::string((*all)[0]);
  auto revision = wire::string((*all)[1]);
  const auto accepted = wire::boolean((*all)[2]);
  const auto error = wire::nullable<std::string>((*all)[3], wire::string);
  if (!session || !revision || !accepted || !error) return std::nullopt;
  return Resolution{std::move(*session), std::move(*revision), *accepted};
}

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
    const auto r = read_resolution(arg);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_array()) return 0;
  Engine engine;
  for (const json::Value& step : value->get_array()) {
    const auto* pair = step.if_array();
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string()) continue;
    const auto& name = (*pair)[0].get_string();
    const State before = state_of(engine);
    const bool refused = apply(engine, std::string_view(name.data(), name.size()), (*pair)[1]);
    if (refused && !(state_of(engine) == before)) broken();
    check_valid(engine);
  }
  return 0;
}
