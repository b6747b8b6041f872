/*
 * Checks how a stage answers the shell's commands, each given and answered as JSON text through
 * the fixture, while the canvas view's double records every placement call. Placement and
 * readiness go to the view and depend on the shell layout, whose workspace starts at y 64 in the
 * double. Engine commands either answer null or return the engine's sentence. A poisoned engine
 * refuses every command that needs its lock while placement and readiness still work, and a stage
 * with no window answers with the shell's own sentence.
 */
#include "stage/stage.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace qm::stage {
namespace {

using testing_support::kWindow;
using testing_support::StageFixture;

class StageRouter : public StageFixture {};

// The first ready places the view at y 64 with width 1 and then hides it, so two calls are
// recorded. Later readies answer true from the placed flag and make no further view calls.
TEST_F(StageRouter, ReadyShowsTheViewOnceThenHidesItAndAnswersTrueFromThenOn) {
  EXPECT_EQ(answer("stage:ready", "[]"), "true");
  ASSERT_EQ(view().calls.size(), 2u);
  EXPECT_FALSE(view().calls[0].hidden);
  EXPECT_EQ(view().calls[0].bounds.y, 64.0);
  EXPECT_EQ(view().calls[0].bounds.width, 1.0);
  EXPECT_TRUE(view().calls[1].hidden);
  EXPECT_TRUE(stage->placed());
  EXPECT_EQ(answer("stage:ready", "[]"), "true");
  EXPECT_EQ(view().calls.size(), 2u);
}

TEST_F(StageRouter, ReadyInALayoutTooSmallAnswersFalseAndStaysUnplaced) {
  // A layout 64.5 high is too small for the view ready places at y 64, so it answers false and the
  // stage stays unplaced. A view without content also answers false.
  view().layout_height = 64.5;
  EXPECT_EQ(answer("stage:ready", "[]"), "false");
  EXPECT_FALSE(stage->placed());
  view().no_content = true;
  EXPECT_EQ(answer("stage:ready", "[]"), "false");
}

TEST_F(StageRouter, PlaceHidesOnNullZeroSizeAndOverlappingOccluders) {
  const std::string bounds = R"("bounds":{"x":10,"y":70,"width":400,"height":300})";
  struct Case {
    std::string placement;
    bool hidden;
  };
  // Each case answers null and makes exactly one view call; only the hidden flag differs. The last
  // occluder starts at 409.5, half a point inside the right edge at 10 + 400, which is enough to
  // hide the view.
  const std::vector<Case> cases = {
      {"null", true},
      {R"({"bounds":{"x":10,"y":70,"width":0,"height":300},"occluders":[]})", true},
      {"{" + bounds + R"(,"occluders":[]})", false},
      // Touching the right edge, and a zero-size occluder inside: neither hides.
      {"{" + bounds + R"(,"occluders":[{"x":410,"y":70,"width":50,"height":50},{"x":20,"y":80,"width":0,"height":9}]})",
       false},
      {"{" + bounds + R"(,"occluders":[{"x":409.5,"y":70,"width":50,"height":50}]})", true},
  };
  for (const Case& c : cases) {
    view().calls.clear();
    EXPECT_EQ(answer("stage:place", "[" + c.placement + "]"), "null") << c.placement;
    ASSERT_EQ(view().calls.size(), 1u) << c.placement;
    EXPECT_EQ(view().calls[0].hidden, c.hidden) << c.placement;
  }
  EXPECT_TRUE(stage->placed());
}

TEST_F(StageRouter, PlacePassesRegionsControlsAndThePanFlag) {
  EXPECT_EQ(answer("stage:place", R"([{"bounds":{"x":0,"y":64,"width":400,"height":300},"occluders":[],
      "layerControls":{"x":10,"y":70,"width":20,"height":20},"shellSpacePan":true,
      "canvasContent":[{"bounds":{"x":5,"y":80,"width":10,"height":10},"interactive":true}]}])"),
            "null");
  ASSERT_EQ(view().calls.size(), 1u);
  const auto& call = view().calls[0];
  EXPECT_EQ(call.window, kWindow);
  EXPECT_TRUE(call.shell_space_pan);
  EXPECT_EQ(call.layer_controls.x, 10.0);
  // A ghost left out of the placement reaches the view with zero width.
  EXPECT_EQ(call.catalogue_ghost.width, 0.0);
  ASSERT_EQ(call.regions.size(), 1u);
  EXPECT_TRUE(call.regions[0].interactive);
  EXPECT_EQ(call.regions[0].y, 80.0);
}

TEST_F(StageRouter, PlaceRefusals) {
  // The workspace starts at x 0 and y 64, so a y of 63.5 and an x of -1 each fall just outside it.
  EXPECT_EQ(answer("stage:place", R"([{"bounds":{"x":0,"y":63.5,"width":10,"height":10},"occluders":[]}])"),
            "error: The native canvas must stay within the editing workspace.");
  EXPECT_EQ(answer("stage:place", R"([{"bounds":{"x":-1,"y":64,"width":10,"height":10},"occluders":[]}])"),
            "error: The native canvas must stay within the editing workspace.");
  // A control outside the bounds fails the placement's own check.
  EXPECT_EQ(answer("stage:place", R"([{"bounds":{"x":0,"y":64,"width":10,"height":10},"occluders":[],
      "backControl":{"x":100,"y":100,"width":5,"height":5}}])"),
            "error: The native canvas must stay within the editing workspace.");
  // Leaving out the occluders is an argument error rather than a geometry one.
  EXPECT_EQ(answer("stage:place", R"([{"bounds":{"x":0,"y":64,"width":10,"height":10}}])"),
            "error: Invalid native stage arguments.");
  EXPECT_TRUE(view().calls.empty());
  // A width of 5000 gets a different sentence from the workspace refusals, and the stage still
  // stays unplaced.
  EXPECT_EQ(answer("stage:place", R"([{"bounds":{"x":0,"y":64,"width":5000,"height":10},"occluders":[]}])"),
            "error: The native Metal stage is unavailable in this workspace.");
  EXPECT_FALSE(stage->placed());
}

TEST_F(StageRouter, DropHitAnswersOutsideEmptyOrTheIsland) {
  set_board();
  // The view covers (0, 64) to (1000, 864); the camera is at rest, so canvas = world.
  place_view();
  // Builds the drop-hit arguments from a point in the shell layout, with the revision defaulting
  // to the board's r1.
  const auto hit = [&](double x, double y, std::string revision = "r1") {
    return answer("stage:drop-hit", R"([{"sessionId":"s1","revision":")" + revision + R"(","point":{"x":)" +
                                        std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}}]");
  };
  EXPECT_EQ(hit(50, 64 + 50), R"({"islandId":"a","kind":"island","revision":"r1","sessionId":"s1"})");
  // At x 250 both islands cover the point, and b is the one answered.
  EXPECT_EQ(hit(250, 64 + 50), R"({"islandId":"b","kind":"island","revision":"r1","sessionId":"s1"})");
  // A world y of 600 lies below both 300-high islands, so the point is empty.
  EXPECT_EQ(hit(50, 64 + 600), R"({"kind":"empty","revision":"r1","sessionId":"s1"})");
  // Above the view: outside, though island "a" lies at that point in world coordinates.
  EXPECT_EQ(hit(50, 30), R"({"kind":"outside","revision":"r1","sessionId":"s1"})");
  // A revision other than the scene's is refused with a sentence asking for the drop again.
  EXPECT_EQ(hit(50, 64 + 50, "r0"), "error: The drawing stage changed. Drop the element again.");
  EXPECT_EQ(answer("stage:drop-hit", R"([{"sessionId":"s1","revision":"r1","point":{"x":40000,"y":0}}])"),
            "error: The native Stage drop point is invalid.");
  EXPECT_EQ(answer("stage:drop-hit", R"([{"sessionId":"s1","point":{"x":0,"y":0}}])"),
            "error: Invalid native stage arguments.");
}

TEST_F(StageRouter, EngineCommandsAnswerNullOrTheEnginesSentence) {
  struct Case {
    std::string command;
    std::string arg;
    std::string reply;
  };
  // The array form of stage:resolve-commit needs all four fields: three are refused. An extra
  // field such as x is an argument error, while a valid shape with bad values gets the engine's
  // own sentence.
  const std::vector<Case> cases = {
      {"stage:tool", R"("pencil")", "null"},
      {"stage:tool", R"("text")", "error: Use Plotweave's text editor to place a text layer."},
      {"stage:tool", R"("crayon")", "error: Invalid native stage arguments."},
      {"stage:camera", R"({"x":5,"y":6,"scale":2})", "null"},
      {"stage:camera", R"({"x":5,"y":6,"scale":20})", "error: The native stage camera is invalid."},
      {"stage:camera", R"({"x":5,"y":6})", "error: Invalid native stage arguments."},
      {"stage:select", R"({"islandId":"a","groupId":"top","drawingId":"d1"})", "null"},
      {"stage:select", R"(["a","top","nope"])", "error: Choose a drawing in the current stage."},
      {"stage:select", "null", "null"},
      {"stage:select", "7", "error: Invalid native stage arguments."},
      {"stage:draw-target", R"({"islandId":"a","groupId":"top"})", "null"},
      {"stage:draw-target", R"({"islandId":"a","groupId":"c"})", "error: Select an Objects layer before drawing."},
      {"stage:draw-target", R"({"islandId":"a","groupId":"top","x":1})", "error: Invalid native stage arguments."},
      {"stage:draw-target", "null", "null"},
      {"stage:resolve-commit", R"({"sessionId":"s1","revision":"r1","accepted":true})", "null"},
      {"stage:resolve-commit", R"(["s1","r1",false,null])", "null"},
      {"stage:resolve-commit", R"(["s1","r1",false])", "error: Invalid native stage arguments."},
      {"stage:resolve-commit", R"({"sessionId":"s1","revision":"r1","accepted":true,"error":null,"x":1})",
       "error: Invalid native stage arguments."},
      {"stage:resolve-commit", R"({"sessionId":"s9","revision":"r1","accepted":true,"error":"no"})",
       "error: The native stage revision changed."},
      {"stage:scene", R"({"sessionId":"s1","revision":"r1"})", "error: Invalid native stage arguments."},
      {"stage:scene", R"({"sessionId":"s 1","revision":"r1","islands":[]})", "error: The native stage scene is invalid."},
  };
  set_board();
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, "[" + c.arg + "]"), c.reply) << c.command << " " << c.arg;
  // The camera reports scale 2 at (5, 6), from the one accepted camera case, because the scale 20
  // case was refused.
  const auto status = answer("stage:state", "[]");
  EXPECT_NE(status.find(R"("camera":{"scale":2.0,"x":5.0,"y":6.0})"), std::string::npos) << status;
}

TEST_F(StageRouter, ASceneTakesTheBoundFlagEvenWhenUnchanged) {
  set_board();
  EXPECT_FALSE(engine_bound());
  const std::uint64_t version = scene_version();
  // The true third argument sets the bound flag even though the same board leaves the scene
  // version unchanged.
  EXPECT_EQ(invoke("stage:scene", "[" + board_json() + "]", true), "null");
  EXPECT_TRUE(engine_bound());
  EXPECT_EQ(scene_version(), version);
  // A refused scene leaves the flag alone.
  EXPECT_EQ(invoke("stage:scene", R"([{"sessionId":"s 1","revision":"r1","islands":[]}])", false),
            "error: The native stage scene is invalid.");
  EXPECT_TRUE(engine_bound());
  EXPECT_EQ(invoke("stage:scene", "[" + board_json() + "]", false), "null");
  EXPECT_FALSE(engine_bound());
}

TEST_F(StageRouter, StateAddsTheFrameCounters) {
  // Kind 0 twice gives updateCount 2, and kinds 1 and 2 give one GPU completion and one
  // presentation. Kinds 3 and 9 both count as text draws.
  for (std::uint32_t kind : {0u, 0u, 1u, 2u, 3u, 9u}) stage->count_frame(kind);
  EXPECT_EQ(answer("stage:state", "[]"),
            R"({"camera":{"scale":1.0,"x":0.0,"y":0.0},"islands":0,"metal":{"gpuCompletions":1,"presentations":1,)"
            R"("textDraws":2,"updateCount":2},"pending":false,"selection":null,"textRuns":0,"vertices":0})");
}

TEST_F(StageRouter, ArgumentCountsAndUnknownCommandsLeaveTheEngineAlone) {
  set_board();
  const std::string before = answer("stage:state", "[]");
  struct Case {
    std::string command;
    std::string args;
    std::string reply;
  };
  // An unknown name with no arguments gets the count sentence, while with one argument it gets the
  // unavailable one. The same unavailable sentence answers stage:ready and stage:state given an
  // argument, and a name with a trailing space.
  const std::vector<Case> cases = {
      {"stage:tool", "[]", "error: Invalid native stage argument count."},
      {"stage:tool", R"(["select","hand"])", "error: Invalid native stage argument count."},
      {"stage:nope", "[]", "error: Invalid native stage argument count."},
      {"stage:nope", "[1]", "error: The native stage command is unavailable."},
      {"stage:ready", "[1]", "error: The native stage command is unavailable."},
      {"stage:state", "[null]", "error: The native stage command is unavailable."},
      {"stage:scene ", "[1]", "error: The native stage command is unavailable."},
      {"stage:place", "[]", "error: Invalid native stage argument count."},
      {"stage:camera", R"([{"x":1e300,"y":0,"scale":1}])", "error: The native stage camera is invalid."},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, c.args), c.reply) << c.command << " " << c.args;
  // The state text is unchanged and no call reached the view, so every refusal left both the
  // engine and the view alone.
  EXPECT_EQ(answer("stage:state", "[]"), before);
  EXPECT_TRUE(view().calls.empty());
}

TEST_F(StageRouter, APoisonedEngineRefusesLockedCommandsButPlacementGoesOn) {
  set_board();
  EXPECT_THROW((void)stage->engine().with([](Engine&) { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  // Even the unknown command gets the poisoned-lock sentence here, which wins over the unavailable
  // one it gets otherwise.
  for (const char* command : {"stage:state", "stage:tool", "stage:nope"}) {
    const std::string args = std::string(command) == "stage:state" ? "[]" : R"(["hand"])";
    EXPECT_EQ(answer(command, args), "error: poisoned lock: another task failed inside") << command;
  }
  // A drop hit needs the engine too and is refused in the same way.
  EXPECT_EQ(answer("stage:drop-hit", R"([{"sessionId":"s1","revision":"r1","point":{"x":1,"y":70}}])"),
            "error: poisoned lock: another task failed inside");
  // Placement and readiness still answer, because they do not go through the engine's lock.
  EXPECT_EQ(answer("stage:place", "[null]"), "null");
  EXPECT_EQ(answer("stage:ready", "[]"), "true");
}

TEST(StageWithoutWindow, PlacementAndDropsAnswerTheShellsSentence) {
  // With window 0 and no webview, placement fails with the shell's sentence, and ready answers
  // false instead of an error.
  auto stage = std::make_shared<Stage>(qm_window{0}, nullptr);
  EXPECT_EQ(stage->invoke("stage:place", json::Array{nullptr}, false).error(), "The Desktop window is not available.");
  EXPECT_EQ(stage->invoke("stage:ready", {}, false).value(), json::Value(false));
}

}  // namespace
}  // namespace qm::stage
