#pragma once
// A stage against the platform double: commands given as JSON text and answered as JSON text,
// the canvas view's double and the measuring double reset around every test, and a small board.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../canvas/canvas_test_support.h"
#include "double/canvas_text.h"
#include "double/stage.h"
#include "stage/stage.h"

namespace qm::stage::testing_support {

inline constexpr qm_window kWindow = 7;

// Two islands; "b" overlaps "a" from x 200.
inline contract::stage::StageScene board(std::string revision = "r1") {
  using namespace qm::canvas::testing;
  return scene(std::move(revision),
               {island("a", {0, 0, 300, 300},
                       {content("c", 1), objects("top", 2, {rectangle("d1", 10, 10, 50, 50)}, 1)}),
                island("b", {200, 0, 300, 300}, {objects("bl", 0, {rectangle("d3", 50, 50, 20, 20)})})});
}

class StageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_double::StageView::get().reset();
    platform_double::CanvasText::get().reset();
    stage = std::make_shared<Stage>(kWindow, nullptr);
  }
  void TearDown() override {
    platform_double::StageView::get().reset();
    platform_double::CanvasText::get().reset();
  }

  static platform_double::StageView& view() { return platform_double::StageView::get(); }

  // The reply as JSON text, or "error: " and the sentence.
  std::string invoke(const std::string& command, const std::string& args_json, bool bound) {
    const auto args = json::read(args_json);
    if (!args || !args->is_array()) return "bad test arguments";
    const auto r = stage->invoke(command, args->as_array(), bound);
    return r ? json::write(*r) : "error: " + r.error();
  }
  std::string answer(const std::string& command, const std::string& args_json) {
    return invoke(command, args_json, false);
  }

  static std::string board_json() { return json::write(board().serialize()); }
  void set_board() { ASSERT_EQ(answer("stage:scene", "[" + board_json() + "]"), "null"); }
  // Shows the view at (0, 64) in the shell layout, 1000 x 800.
  void place_view() {
    ASSERT_EQ(answer("stage:place", R"([{"bounds":{"x":0,"y":64,"width":1000,"height":800},"occluders":[]}])"),
              "null");
  }

  bool engine_bound() { return *stage->engine().with([](Engine& e) { return e.bound; }); }
  std::uint64_t scene_version() { return *stage->engine().with([](Engine& e) { return e.scene_version; }); }

  std::shared_ptr<Stage> stage;
};

}  // namespace qm::stage::testing_support
