/*
 * Checks the canvas engine's state machine: how it takes scenes and turns them into paint-ordered
 * vertex batches, and how selection, draw target, tool, camera, pending changes and resolutions
 * interact. The fixture installs board() before each test, and most tests then poke a public field
 * or call one setter and read the fields back. Snapshot and expect_unchanged capture every field a
 * refused call must leave alone, including the version counters. Several tests set change_pending
 * or transform_preview directly to reach the waiting state that a committed proposal would
 * produce.
 */
#include "canvas/engine.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "canvas_test_support.h"

namespace qm::canvas::engine {
namespace {

using namespace qm::canvas::testing;

// Two islands; "b" overlaps "a" from x 200. Rectangles are 24 vertices each; the text has none.
StageScene board(std::string revision = "r1", std::string session = "s1") {
  // Layer levels decide paint order within an island (−1, then 1, then 2); the session parameter
  // lets a test start a new session.
  return scene(std::move(revision),
               {island("a", {0, 0, 300, 300},
                       {content("c", 1), objects("top", 2, {rectangle("d1", 10, 10, 50, 50)}, 1),
                        objects("low", -1, {rectangle("d2", 100, 100, 50, 50), label("t1", 5, 200, "hi")}, 2)}),
                island("b", {200, 0, 300, 300}, {objects("bl", 0, {rectangle("d3", 50, 50, 20, 20)})})},
               std::move(session));
}

class EngineTest : public CanvasTest {
 protected:
  void SetUp() override {
    CanvasTest::SetUp();
    // A refused board aborts the test before it runs.
    ASSERT_TRUE(engine.set_scene(board()));
  }
  Engine engine;
};

// What a refusal must leave alone.
struct Snapshot {
  std::optional<StageScene> scene;
  std::optional<SelectedDrawing> selection;
  std::optional<drawing::Target> target;
  StageCamera camera;
  StageTool tool;
  bool pending;
  // Compared exactly, so a refused call must not even bump a version.
  std::uint64_t scene_version, selection_version;
};
Snapshot snapshot(const Engine& e) {
  return {e.scene, e.selection, e.draw_target, e.camera, e.tool, e.change_pending, e.scene_version, e.selection_version};
}
void expect_unchanged(const Snapshot& before, const Engine& e) {
  EXPECT_EQ(before.scene, e.scene);
  EXPECT_EQ(before.selection, e.selection);
  EXPECT_EQ(before.target, e.draw_target);
  EXPECT_EQ(before.camera, e.camera);
  EXPECT_EQ(before.tool, e.tool);
  EXPECT_EQ(before.pending, e.change_pending);
  EXPECT_EQ(before.scene_version, e.scene_version);
  EXPECT_EQ(before.selection_version, e.selection_version);
}

TEST_F(EngineTest, StartsEmpty) {
  const Engine fresh;
  // Sorted key order makes the status string stable to compare.
  EXPECT_EQ(json::write(fresh.status(), json::KeyOrder::Sorted),
            R"({"camera":{"scale":1.0,"x":0.0,"y":0.0},"islands":0,"pending":false,"selection":null,"textRuns":0,"vertices":0})");
  EXPECT_FALSE(fresh.selection_event());
  // Hitting with no scene finds nothing rather than failing.
  EXPECT_FALSE(fresh.hit(false, 10, 10));
  EXPECT_EQ(fresh.tool, StageTool::Select);
}

TEST_F(EngineTest, SceneBatchInPaintOrder) {
  // "low" (level −1) paints before "top" (level 2); the text run follows d2's vertices.
  const auto& batch = *engine.scene_batch;
  ASSERT_EQ(batch.vertices.size(), 3u * 24);
  // Each rectangle's outline reaches 1.5 past its edges, so d2 at world x 100 starts at 98.5.
  EXPECT_EQ(batch.vertices[0].x, 98.5F);   // d2's top bar
  EXPECT_EQ(batch.vertices[24].x, 8.5F);   // then d1
  // Island b's origin 200 plus d3's x 50, less 1.5.
  EXPECT_EQ(batch.vertices[48].x, 248.5F);  // then island b's d3
  ASSERT_EQ(batch.text_runs.size(), 1u);
  // The text run is placed after d2's 24 vertices because t1 follows d2 within its layer.
  EXPECT_EQ(batch.text_runs[0].after_vertex, 24u);
  EXPECT_EQ(batch.vertices.capacity(), batch.vertices.size());
  EXPECT_EQ(json::write(engine.status(), json::KeyOrder::Sorted),
            R"({"camera":{"scale":1.0,"x":0.0,"y":0.0},"islands":2,"pending":false,"selection":null,"textRuns":1,"vertices":72})");
}

TEST_F(EngineTest, InvalidSceneIsRefusedAndChangesNothing) {
  const Snapshot before = snapshot(engine);
  StageScene bad = board("r2");
  // A zero-width rectangle invalidates the whole scene, not only that drawing.
  bad.islands[0].layers[1].drawings[0] = rectangle("d1", 0, 0, 0, 5);
  const auto r = engine.set_scene(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The native stage scene is invalid.");
  expect_unchanged(before, engine);
}

TEST_F(EngineTest, SameSceneTwiceChangesNothing) {
  ASSERT_TRUE(engine.set_selection(SelectedDrawing{"a", "top", "d1"}));
  engine.transform_preview = rectangle("d1", 0, 0, 5, 5);
  engine.gesture = gesture::Pan{{1, 1}, engine.camera};
  const Snapshot before = snapshot(engine);
  // The same session, revision and content again keeps the preview, gesture and versions.
  ASSERT_TRUE(engine.set_scene(board()));
  expect_unchanged(before, engine);
  EXPECT_TRUE(engine.transform_preview);
  EXPECT_TRUE(engine.gesture);
}

TEST_F(EngineTest, PendingChangeIgnoresItsOwnRevision) {
  ASSERT_TRUE(engine.set_selection(SelectedDrawing{"a", "top", "d1"}));
  engine.change_pending = true;
  engine.transform_preview = rectangle("d1", 20, 20, 50, 50);
  StageScene same = board();
  same.islands.pop_back();
  // While a change is pending, a scene at the pending revision is ignored even though it differs:
  // the two islands stay.
  ASSERT_TRUE(engine.set_scene(same));
  EXPECT_EQ(engine.scene->islands.size(), 2u);
  EXPECT_TRUE(engine.change_pending);
  // A new revision settles the change: pending and preview are cleared, and the selection survives
  // because d1 is still there.
  ASSERT_TRUE(engine.set_scene(board("r2")));
  EXPECT_FALSE(engine.change_pending);
  EXPECT_FALSE(engine.transform_preview);
  EXPECT_EQ(engine.selection, (SelectedDrawing{"a", "top", "d1"}));
}

TEST_F(EngineTest, SessionsAndSelectionsAcrossScenes) {
  ASSERT_TRUE(engine.set_selection(SelectedDrawing{"a", "top", "d1"}));
  ASSERT_TRUE(engine.set_draw_target(drawing::Target{"a", "top"}));
  // Same session: the target stays, and the selection while it resolves.
  ASSERT_TRUE(engine.set_scene(board("r2")));
  EXPECT_TRUE(engine.selection);
  StageScene without = board("r3");
  // Removing d1's layer contents clears the selection but keeps the draw target on the same
  // session.
  without.islands[0].layers[1].drawings.clear();
  ASSERT_TRUE(engine.set_scene(without));
  EXPECT_FALSE(engine.selection);
  EXPECT_TRUE(engine.draw_target);
  // A new session drops both.
  ASSERT_TRUE(engine.set_selection(SelectedDrawing{"b", "bl", "d3"}));
  ASSERT_TRUE(engine.set_scene(board("r3", "s2")));
  EXPECT_FALSE(engine.selection);
  EXPECT_FALSE(engine.draw_target);
}

TEST_F(EngineTest, CameraLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    StageCamera camera;
    bool bound;
    bool ok;
  };
  // Scale must lie in [0.1, 16], or [0.1, 1.5] when bound; x and y may reach ±32768 but not
  // 32768.5; NaN in any field is refused.
  const Case cases[] = {
      {{0, 0, 16}, false, true},       {{0, 0, 0.1}, false, true},   {{0, 0, 16.0001}, false, false},
      {{0, 0, 0.0999}, false, false},  {{32768, -32768, 1}, false, true}, {{32768.5, 0, 1}, false, false},
      {{nan, 0, 1}, false, false},     {{0, 0, nan}, false, false},  {{0, 0, 1.5}, true, true},
      {{0, 0, 1.51}, true, false},
  };
  for (const Case& c : cases) {
    Engine e;
    e.bound = c.bound;
    const auto before = e.selection_version;
    const auto r = e.set_camera(c.camera);
    EXPECT_EQ(r.has_value(), c.ok) << c.camera.x << " " << c.camera.scale << " " << c.bound;
    if (r) {
      EXPECT_EQ(e.camera, c.camera);
      // An accepted camera bumps the selection version by exactly one.
      EXPECT_EQ(e.selection_version, before + 1);
    } else {
      EXPECT_EQ(r.error(), "The native stage camera is invalid.");
      EXPECT_EQ(e.camera, StageCamera{});
    }
  }
}

TEST_F(EngineTest, SelectionRules) {
  const SelectedDrawing d1{"a", "top", "d1"};
  ASSERT_TRUE(engine.set_selection(d1));
  // The selected drawing leaves the scene batch for the selection batch, outlined with handles.
  EXPECT_EQ(engine.scene_batch->vertices.size(), 48u);
  const std::size_t with_overlay = engine.selection_batch->vertices.size();
  EXPECT_GT(with_overlay, 24u);
  ASSERT_TRUE(engine.set_tool(StageTool::Hand));
  // The Hand tool drops the handles and outline, leaving only d1's own 24 vertices.
  EXPECT_EQ(engine.selection_batch->vertices.size(), 24u);

  const auto missing = engine.set_selection(SelectedDrawing{"a", "top", "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Choose a drawing in the current stage.");
  EXPECT_EQ(engine.selection, d1);

  engine.change_pending = true;
  // While pending, reselecting the same drawing succeeds, but any other change, even clearing, is
  // refused.
  EXPECT_TRUE(engine.set_selection(d1));
  const auto busy = engine.set_selection(std::nullopt);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Finish the pending drawing change first.");
  EXPECT_EQ(engine.selection, d1);
  const auto event = engine.selection_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "stage:selection-changed");
  EXPECT_EQ(json::write(event->payload, json::KeyOrder::Sorted),
            R"({"revision":"r1","selection":{"drawingId":"d1","groupId":"top","islandId":"a"},"sessionId":"s1"})");
}

TEST_F(EngineTest, DrawTargetRules) {
  Engine empty;
  // With no scene the island check cannot run, so the error asks to open the island first.
  EXPECT_EQ(empty.set_draw_target(drawing::Target{"a", std::nullopt}).error(), "Open the current island before drawing.");
  EXPECT_EQ(engine.set_draw_target(drawing::Target{"x", std::nullopt}).error(), "Choose an editable island before drawing.");
  EXPECT_EQ(engine.set_draw_target(drawing::Target{"a", "c"}).error(), "Select an Objects layer before drawing.");
  EXPECT_EQ(engine.set_draw_target(drawing::Target{"a", "nope"}).error(), "Select an Objects layer before drawing.");
  // None of the refused targets was stored.
  EXPECT_FALSE(engine.draw_target);

  const drawing::Target low{"a", "low"};
  ASSERT_TRUE(engine.set_draw_target(low));
  const auto start_stroke = [&] {
    // Builds a live pencil stroke on "low" directly, then rebuilds so its dot shows in the
    // selection batch.
    auto d = low.destination(*engine.scene, 20, 20);
    engine.gesture = gesture::Stroke{drawing::Stroke(**d, StageTool::Pencil, "n1", 20, 20)};
    engine.rebuild_selection();
  };
  start_stroke();
  EXPECT_EQ(engine.selection_batch->vertices.size(), 24u);  // the live stroke's dot
  // Setting the same target again keeps the stroke in progress.
  ASSERT_TRUE(engine.set_draw_target(low));  // the same target: the stroke goes on
  EXPECT_TRUE(engine.gesture);
  // A different target cancels the stroke and empties its overlay.
  ASSERT_TRUE(engine.set_draw_target(drawing::Target{"a", "top"}));
  EXPECT_FALSE(engine.gesture);
  EXPECT_TRUE(engine.selection_batch->vertices.empty());
  start_stroke();
  ASSERT_TRUE(engine.set_draw_target(std::nullopt));
  EXPECT_FALSE(engine.gesture);
  EXPECT_FALSE(engine.draw_target);
  // A pan survives a target change.
  engine.gesture = gesture::Pan{};
  ASSERT_TRUE(engine.set_draw_target(low));
  EXPECT_TRUE(engine.gesture);
}

TEST_F(EngineTest, ToolChanges) {
  const auto r = engine.set_tool(StageTool::Text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Use Plotweave's text editor to place a text layer.");
  EXPECT_EQ(engine.tool, StageTool::Select);
  engine.gesture = gesture::Pan{};
  engine.change_pending = true;
  // With a change pending the tool still changes, but the gesture is kept.
  ASSERT_TRUE(engine.set_tool(StageTool::Pencil));  // a pending change keeps the gesture
  EXPECT_TRUE(engine.gesture);
  engine.change_pending = false;
  ASSERT_TRUE(engine.set_tool(StageTool::Rectangle));
  EXPECT_FALSE(engine.gesture);
  EXPECT_EQ(engine.tool, StageTool::Rectangle);
}

TEST_F(EngineTest, Resolutions) {
  struct Case {
    const char* session;
    const char* revision;
    bool accepted;
    bool pending;
    bool ok;
    bool rolled_back;
  };
  // Other session: refused. Same revision: accepted keeps the preview, rejected rolls it back. Old
  // revision: accepted without a pending change succeeds; with one, or rejected, it is refused.
  const Case cases[] = {
      {"s2", "r1", true, false, false, false},  {"s1", "r1", true, true, true, false},
      {"s1", "r1", false, true, true, true},    {"s1", "r0", true, false, true, false},
      {"s1", "r0", true, true, false, false},   {"s1", "r0", false, false, false, false},
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_TRUE(e.set_scene(board()));
    ASSERT_TRUE(e.set_selection(SelectedDrawing{"a", "top", "d1"}));
    e.change_pending = c.pending;
    e.delete_pending = c.pending;
    e.transform_preview = rectangle("d1", 0, 0, 5, 5);
    e.rebuild_selection();
    const auto r = e.resolve(c.session, c.revision, c.accepted);
    SCOPED_TRACE(std::string(c.session) + c.revision + (c.accepted ? " accepted" : " rejected"));
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error(), "The native stage revision changed.");
    }
    EXPECT_EQ(!e.transform_preview, c.rolled_back);
    if (c.rolled_back) {
      // The deleted and dragged drawing is back where it is stored.
      EXPECT_FALSE(e.change_pending || e.delete_pending);
      // After the rollback d1 is drawn at its stored x 10, less the 1.5 outline.
      EXPECT_EQ(e.selection_batch->vertices[0].x, 8.5F);
    }
  }
  // An engine with no scene refuses any resolution.
  EXPECT_EQ(Engine().resolve("s1", "r1", true).error(), "The native stage revision changed.");
}

TEST_F(EngineTest, DropIsland) {
  const StageHitQuery query{"s1", "r1", {0, 0}};
  // Where islands overlap, the later island wins; a missing point finds no island.
  EXPECT_EQ(*engine.drop_island(query, HostPoint{250, 10}), "b");  // overlap: the later island
  EXPECT_EQ(*engine.drop_island(query, HostPoint{199, 10}), "a");
  EXPECT_EQ(*engine.drop_island(query, HostPoint{500, 10}), std::nullopt);  // b's right edge is outside
  EXPECT_EQ(*engine.drop_island(query, HostPoint{0, 0}), "a");
  EXPECT_EQ(*engine.drop_island(query, std::nullopt), std::nullopt);
  ASSERT_TRUE(engine.set_camera({100, 0, 2}));
  // The camera x is a screen offset: (300 − 100) / 2 gives world x 100, which lies only in island
  // a.
  EXPECT_EQ(*engine.drop_island(query, HostPoint{300, 10}), "a");  // world x 100
  EXPECT_EQ(engine.drop_island({"s1", "r0", {0, 0}}, HostPoint{0, 0}).error(),
            "The drawing stage changed. Drop the element again.");
  engine.change_pending = true;
  EXPECT_EQ(engine.drop_island(query, HostPoint{0, 0}).error(),
            "Wait for the current drawing change to finish, then drop the element again.");
}

TEST_F(EngineTest, HitKeepsOrCyclesTheSelection) {
  StageScene stacked = board("r2");
  // d4 lies exactly over d1 and is later in the same layer, so it is on top.
  stacked.islands[0].layers[1].drawings.push_back(rectangle("d4", 10, 10, 50, 50));
  ASSERT_TRUE(engine.set_scene(stacked));
  const SelectedDrawing d1{"a", "top", "d1"}, d4{"a", "top", "d4"};
  EXPECT_EQ(engine.hit(false, 10, 30), d4);  // topmost first
  ASSERT_TRUE(engine.set_selection(d1));
  EXPECT_EQ(engine.hit(false, 10, 30), d1);  // the selection wins even from below
  // Cycling moves past the selected d1 and wraps around to the topmost, d4.
  EXPECT_EQ(engine.hit(true, 10, 30), d4);   // cycling wraps to the first
  EXPECT_EQ(engine.hit(false, 1.5, 30), std::nullopt);  // 8.5 from the edge: beyond 8 screen points...
  ASSERT_TRUE(engine.set_camera({0, 0, 0.5}));
  EXPECT_EQ(engine.hit(false, 1.5, 30), d1);  // ...but within them at scale 0.5 (16 world units)
}

TEST_F(EngineTest, ABatchKeepsItsVerticesWhileTheEngineRebuilds) {
  // The draw list shares the batch, so the old copy must stay intact after the engine builds new
  // batches.
  const DrawList before = engine.draw_list();
  const std::vector<geometry::Vertex> copy = before.scene->vertices;
  ASSERT_TRUE(engine.set_selection(SelectedDrawing{"a", "top", "d1"}));
  ASSERT_TRUE(engine.set_scene(board("r9", "s9")));
  const DrawList after = engine.draw_list();
  EXPECT_NE(before.scene, after.scene);
  EXPECT_EQ(before.scene->vertices, copy);
  // A new session and selection give new batches and higher versions for both.
  EXPECT_GT(after.scene_version, before.scene_version);
  EXPECT_GT(after.selection_version, before.selection_version);
}

}  // namespace
}  // namespace qm::canvas::engine
