/*
 * Tests drive the canvas Engine through pointer presses, drags, releases, keys, wheel, pinch and
 * shell releases, always starting from the scene board() builds, which SetUp installs at revision
 * r1. The helpers name, payload and proposed reduce an optional Event to its name, its JSON with
 * sorted keys, or the drawing a commit proposes, so each expectation compares against a fixed
 * string or number. Several tests set public engine fields such as space_held, change_pending,
 * bound and selection directly to reach a state. Tests that edit again after a commit first
 * reinstall the board under a new revision.
 */
#include "canvas/input.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_test_support.h"

namespace qm::canvas::engine {
namespace {

using namespace qm::canvas::testing;
using input::kKeyDelete;
using input::kKeyDown;
using input::kKeyEscape;
using input::kKeyLeft;
using input::kKeyRight;
using input::kKeySpace;
using input::kKeyUp;
using input::kKeyZ;

// Island "a" at the origin holds d1 (10, 10, 50 x 50) above d2; island "b" from x 200 holds d3.
// The camera starts at rest, so canvas points are world points.
StageScene board(std::string revision = "r1") {
  // Layer "top" is level 2 and "low" level −1. w1 is one unit wide for the shrink test, and p1 is
  // a two-point pencil path from (200, 20) to (250, 20).
  return scene(std::move(revision),
               {island("a", {0, 0, 300, 300},
                       {objects("top", 2, {rectangle("d1", 10, 10, 50, 50)}, 1),
                        objects("low", -1, {rectangle("d2", 100, 100, 50, 50), rectangle("w1", 100, 200, 1, 5),
                                            pencil("p1", {{200, 20}, {250, 20}})},
                                2)}),
                island("b", {200, 0, 300, 300}, {objects("bl", 0, {rectangle("d3", 50, 50, 20, 20)})})});
}

// Returns "none" for no event, so an absent event can be compared as a string.
std::string name(const std::optional<Event>& e) { return e ? e->name : "none"; }
// Sorted keys make the raw-string JSON expectations independent of insertion order; no event gives
// an empty string.
std::string payload(const std::optional<Event>& e) { return e ? json::write(e->payload, json::KeyOrder::Sorted) : ""; }
// The drawing a "stage:commit" proposes.
json::Value proposed(const std::optional<Event>& e) {
  // Any event other than a commit gives JSON null.
  if (!e || e->name != "stage:commit") return nullptr;
  return e->payload.as_object().at("change").as_object().at("drawing");
}

// Each test begins with board r1 installed; the ASSERT in SetUp stops the test if the engine
// refuses it.
class InputTest : public CanvasTest {
 protected:
  void SetUp() override {
    CanvasTest::SetUp();
    ASSERT_TRUE(engine.set_scene(board()));
  }
  void select(std::string island, std::string group, std::string drawing) {
    ASSERT_TRUE(engine.set_selection(SelectedDrawing{std::move(island), std::move(group), std::move(drawing)}));
  }
  // Returns the press's event when it has one, otherwise the release's, so a selection reported at
  // either stage is seen.
  std::optional<Event> click(double x, double y, bool option = false) {
    auto down = engine.pointer_down(option, false, {x, y});
    auto released = engine.up(false, {x, y});
    return down ? down : released;
  }
  Engine engine;
};

// Pan starts in three ways: the shell's pan flag, a held space bar, or the Hand tool. From (10,
// 10) to (25.5, 4) at scale 2, the camera moves by (15.5, −6) in canvas units, not divided by the
// scale.
TEST_F(InputTest, PanningMovesTheCameraByThePointerDeltaWhicheverWayItStarts) {
  struct Case {
    const char* how;
    bool shell_pan;
    bool space;
    StageTool tool;
  };
  for (const Case& c : {Case{"shell pan", true, false, StageTool::Select}, Case{"space", false, true, StageTool::Select},
                        Case{"hand", false, false, StageTool::Hand}}) {
    ASSERT_TRUE(engine.set_tool(c.tool));
    ASSERT_TRUE(engine.set_camera(StageCamera{0, 0, 2}));
    engine.space_held = c.space;
    // A pending change blocks editing but not panning.
    engine.change_pending = true;  // panning starts even then
    EXPECT_FALSE(engine.pointer_down(false, c.shell_pan, {10, 10})) << c.how;
    const auto moved = engine.drag(false, {25.5, 4});
    EXPECT_EQ(name(moved), "stage:camera-changed") << c.how;
    EXPECT_EQ(payload(moved), R"({"scale":2.0,"x":15.5,"y":-6.0})") << c.how;
    engine.change_pending = false;
    // Escape ends the pan where it is.
    EXPECT_FALSE(engine.key(kKeyEscape, true, false, false, false)) << c.how;
    EXPECT_FALSE(engine.gesture) << c.how;
    EXPECT_EQ(engine.camera, (StageCamera{15.5, -6, 2})) << c.how;
    // Cleared so the next case pans only by its own trigger.
    engine.space_held = false;
  }
  // The release reports the camera once more, clamped to the coordinate range.
  EXPECT_FALSE(engine.pointer_down(false, true, {0, 0}));
  // The camera x would reach 15.5 + 40000, which is clamped to 32768; y stays −6.
  EXPECT_EQ(payload(engine.up(false, {40000, 0})), R"({"scale":2.0,"x":32768.0,"y":-6.0})");
}

TEST_F(InputTest, OptionClicksCycleThroughTheDrawingsUnderThePoint) {
  // A, B and C share the top-left (10, 10) and differ only in width, so (10, 30) lies on all three
  // left edges.
  ASSERT_TRUE(engine.set_scene(scene("r2", {island("a", {0, 0, 300, 300},
                                                   {objects("l", 0,
                                                            {rectangle("A", 10, 10, 50, 50), rectangle("B", 10, 10, 60, 50),
                                                             rectangle("C", 10, 10, 70, 50)})})})));
  const auto hits = engine.index.hits(*engine.scene, 10, 30, kHitTolerance);
  ASSERT_EQ(hits.size(), 3u);
  ASSERT_TRUE(engine.set_selection(hits[0]));
  // Starting from hits[0], each option-click steps to the next hit and wraps from the last back to
  // the first, without starting a gesture.
  for (std::size_t i : {1u, 2u, 0u}) {
    const auto e = engine.pointer_down(true, false, {10, 30});
    EXPECT_EQ(name(e), "stage:selection-changed");
    EXPECT_EQ(engine.selection, hits[i]);
    EXPECT_FALSE(engine.gesture);
  }
  // A plain click on the selected drawing keeps it though another lies above, and grabs it.
  ASSERT_TRUE(engine.set_selection(hits[2]));
  EXPECT_FALSE(engine.pointer_down(false, false, {10, 30}));
  EXPECT_EQ(engine.selection, hits[2]);
  ASSERT_TRUE(engine.gesture);
  EXPECT_EQ(std::get<gesture::Transform>(*engine.gesture).handle, Handle{handle::Move{}});
}

TEST_F(InputTest, ClicksSelectAndClearOnlyWhenTheSelectionChanges) {
  // (10, 30) lies on d1's left edge. The second identical click changes nothing, so it reports
  // nothing.
  EXPECT_EQ(payload(click(10, 30)),
            R"({"revision":"r1","selection":{"drawingId":"d1","groupId":"top","islandId":"a"},"sessionId":"s1"})");
  EXPECT_EQ(name(click(10, 30)), "none");
  // (120, 250) is on island "a" but far from every drawing's outline, so the click clears the
  // selection.
  EXPECT_EQ(payload(click(120, 250)), R"({"revision":"r1","selection":null,"sessionId":"s1"})");
  EXPECT_EQ(name(click(120, 250)), "none");
  // Escape with no gesture and no selection still reports the empty selection.
  EXPECT_EQ(payload(engine.key(kKeyEscape, true, false, false, false)),
            R"({"revision":"r1","selection":null,"sessionId":"s1"})");
}

TEST_F(InputTest, ADragMovesInWholeUnitsAndProposesOnlyARealChange) {
  select("a", "top", "d1");
  // Moving 0.2 proposes nothing and leaves no change pending.
  EXPECT_FALSE(engine.pointer_down(false, false, {10.2, 30}));
  EXPECT_FALSE(engine.up(false, {10.4, 30}));
  EXPECT_FALSE(engine.change_pending);
  EXPECT_FALSE(engine.pointer_down(false, false, {10.2, 30}));
  EXPECT_FALSE(engine.drag(false, {10.6, 30}));
  ASSERT_TRUE(engine.transform_preview);
  const auto e = engine.up(false, {10.6, 30});
  EXPECT_EQ(name(e), "stage:commit");
  EXPECT_EQ(e->payload.as_object().at("change").as_object().at("kind"), "transform-drawing");
  // Moving from 10.2 to 10.6 takes x from 10 to 11. This fits rounding each pointer position to a
  // whole unit, not rounding the 0.4 delta.
  EXPECT_EQ(proposed(e).as_object().at("x"), 11.0);
  EXPECT_TRUE(engine.change_pending);
  EXPECT_TRUE(engine.transform_preview);
  // The bottom-right handle resizes.
  ASSERT_TRUE(engine.set_scene(board("r2")));
  // (70, 70) lies past d1's bottom-right corner at (60, 60).
  EXPECT_FALSE(engine.pointer_down(false, false, {70, 70}));
  EXPECT_EQ(std::get<gesture::Transform>(*engine.gesture).handle, Handle{transform::Corner::BottomRight});
  // A drag of (+10, 0) on that corner widens d1 from 50 to 60 and leaves its height at 50.
  const auto resized = engine.up(false, {80, 70});
  EXPECT_EQ(proposed(resized).as_object().at("width"), 60.0);
  EXPECT_EQ(proposed(resized).as_object().at("height"), 50.0);
}

TEST_F(InputTest, APencilPointDraggedFarStopsAtTheCoordinateLimit) {
  select("a", "low", "p1");
  // With camera x at −32768 and scale 1, world x is canvas x + 32768.
  ASSERT_TRUE(engine.set_camera(StageCamera{-32768, 0, 1}));
  // Point 1 (250, 20) shows at canvas (250 - 32768, 20).
  EXPECT_FALSE(engine.pointer_down(false, false, {250 - 32768.0, 20}));
  EXPECT_EQ(std::get<gesture::Transform>(*engine.gesture).handle, Handle{handle::Point{1}});
  // The release at canvas 32768 is world 65536, so the point is clamped to 32768.
  const auto e = engine.up(false, {32768, 20});
  EXPECT_EQ(proposed(e).as_object().at("points").as_array().at(1).as_object().at("x"), 32768.0);
}

TEST_F(InputTest, WhileAChangeIsPendingOnlyPanAndHistoryWork) {
  select("a", "top", "d1");
  // Delete commits at once, marks delete_pending, and empties the selection outline.
  ASSERT_EQ(name(engine.key(kKeyDelete, true, false, false, false)), "stage:commit");
  EXPECT_TRUE(engine.delete_pending);
  EXPECT_TRUE(engine.selection_batch->vertices.empty());
  EXPECT_EQ(name(engine.key(kKeyDelete, true, false, false, false)), "none");
  EXPECT_EQ(name(engine.key(kKeyRight, true, false, false, false)), "none");
  EXPECT_EQ(name(engine.key(kKeyEscape, true, false, false, false)), "none");
  // A press while a change is pending yields an event whose payload is a user-facing message
  // string.
  EXPECT_EQ(payload(engine.pointer_down(false, false, {10, 30})),
            R"("Wait for the current drawing change to finish, then try again.")");
  // Z with the fourth flag set is undo, and adding the shift flag makes it redo. Both work even
  // with a change pending.
  EXPECT_EQ(payload(engine.key(kKeyZ, true, false, true, false)),
            R"({"direction":"undo","revision":"r1","sessionId":"s1"})");
  EXPECT_EQ(payload(engine.key(kKeyZ, true, true, true, false)),
            R"({"direction":"redo","revision":"r1","sessionId":"s1"})");
  // Without the fourth flag, with the second flag false, or with bound set, Z does nothing.
  EXPECT_EQ(name(engine.key(kKeyZ, true, false, false, false)), "none");
  EXPECT_EQ(name(engine.key(kKeyZ, false, false, true, false)), "none");
  engine.bound = true;
  EXPECT_EQ(name(engine.key(kKeyZ, true, false, true, false)), "none");
}

TEST_F(InputTest, ArrowKeysMoveOrResizeTheSelectedDrawing) {
  struct Case {
    std::uint16_t key;
    bool shift, option;
    const char* drawing;
  };
  // Plain left moves x by −1 and shift-up moves y by −10. Option-right widens by 1, and
  // shift-option-down adds 10 to the height.
  const std::vector<Case> cases = {
      {kKeyLeft, false, false, R"({"height":50.0,"id":"d1","kind":"rectangle","width":50.0,"x":9.0,"y":10.0})"},
      {kKeyUp, true, false, R"({"height":50.0,"id":"d1","kind":"rectangle","width":50.0,"x":10.0,"y":0.0})"},
      {kKeyRight, false, true, R"({"height":50.0,"id":"d1","kind":"rectangle","width":51.0,"x":10.0,"y":10.0})"},
      {kKeyDown, true, true, R"({"height":60.0,"id":"d1","kind":"rectangle","width":50.0,"x":10.0,"y":10.0})"},
  };
  int revision = 1;
  for (const Case& c : cases) {
    // Each case starts from a fresh revision, so the earlier commit's pending state does not block
    // it.
    ASSERT_TRUE(engine.set_scene(board("r" + std::to_string(++revision))));
    select("a", "top", "d1");
    const auto e = engine.key(c.key, true, c.shift, false, c.option);
    EXPECT_EQ(json::write(proposed(e), json::KeyOrder::Sorted), c.drawing) << c.key;
  }
  // Arrow keys on nothing, and keys the stage does not know, do nothing.
  ASSERT_TRUE(engine.set_scene(board("r9")));
  ASSERT_TRUE(engine.set_selection(std::nullopt));
  EXPECT_EQ(name(engine.key(kKeyRight, true, false, false, false)), "none");
  select("a", "top", "d1");
  // Unknown codes are swallowed even with every modifier flag set.
  for (std::uint16_t code : {0, 7, 36, 48, 122, 127, 65535}) {
    EXPECT_EQ(name(engine.key(code, true, true, true, true)), "none") << code;
  }
  EXPECT_FALSE(engine.change_pending);
}

TEST_F(InputTest, AdjustmentsThatChangeNothingOrBreakTheDrawingProposeNothing) {
  // Width 1 shrunk from its right edge stays 1.
  select("a", "low", "w1");
  // Shrinking w1 would leave a width of 0, so nothing is proposed.
  EXPECT_FALSE(engine.key(kKeyLeft, true, false, false, true));
  // The second point of a two-point path onto the first leaves no path.
  select("a", "low", "p1");
  EXPECT_FALSE(engine.adjust_selected(true, 5, -50, 0));
  EXPECT_FALSE(engine.adjust_selected(true, 9, 5, 0));  // no such point
  EXPECT_FALSE(engine.change_pending);
  EXPECT_EQ(proposed(engine.adjust_selected(true, 4, 0, 5)).as_object().at("points").as_array().at(0).as_object().at("y"),
            25.0);
}

// The world point under the pointer is recomputed from the camera after each step and must stay
// put within 1e-9.
TEST_F(InputTest, WheelAndPinchZoomKeepTheWorldPointUnderThePointer) {
  const auto world = [&](double x, double y) {
    return std::pair{(x - engine.camera.x) / engine.camera.scale, (y - engine.camera.y) / engine.camera.scale};
  };
  ASSERT_TRUE(engine.set_camera(StageCamera{30, -20, 1}));
  const auto before = world(400, 300);
  EXPECT_EQ(name(engine.scroll(true, {400, 300}, 0, -100)), "stage:camera-changed");
  // A Control-wheel delta of −100 at scale 1 gives e¹.
  EXPECT_DOUBLE_EQ(engine.camera.scale, std::exp(1.0));
  EXPECT_NEAR(world(400, 300).first, before.first, 1e-9);
  EXPECT_NEAR(world(400, 300).second, before.second, 1e-9);
  EXPECT_TRUE(engine.scroll(true, {400, 300}, 0, -1000));
  EXPECT_EQ(engine.camera.scale, kScaleMax);
  EXPECT_TRUE(engine.scroll(true, {400, 300}, 0, 1000));
  // A delta of +1000 shrinks by e⁶ here, not e¹⁰, before the scale-minimum clamp.
  EXPECT_EQ(engine.camera.scale, std::max(kScaleMin, kScaleMax * std::exp(-6.0)));
  EXPECT_TRUE(engine.scroll(true, {400, 300}, 0, 1000));
  EXPECT_EQ(engine.camera.scale, kScaleMin);
  // bound lowers the ceiling from kScaleMax to kBoundScaleMax.
  engine.bound = true;
  EXPECT_TRUE(engine.zoom({10, 10}, 100));
  EXPECT_EQ(engine.camera.scale, kBoundScaleMax);
  // Without Control the wheel pans.
  const StageCamera at = engine.camera;
  // Without Control, the wheel deltas are added to the camera offset unscaled.
  EXPECT_EQ(name(engine.scroll(false, {0, 0}, 5, -7)), "stage:camera-changed");
  EXPECT_EQ(engine.camera, (StageCamera{at.x + 5, at.y - 7, at.scale}));
  // Refusals leave the camera alone.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The refusals are an infinite delta, a pointer past 32768, a NaN pointer, and zoom factors that
  // are zero, negative, NaN or infinite.
  EXPECT_FALSE(engine.scroll(false, {0, 0}, inf, 0));
  EXPECT_FALSE(engine.scroll(true, {32768.5, 0}, 0, 1));
  EXPECT_FALSE(engine.zoom({0, nan}, 2));
  for (double f : {0.0, -1.0, nan, inf}) EXPECT_FALSE(engine.zoom({0, 0}, f)) << f;
  EXPECT_EQ(engine.camera, (StageCamera{at.x + 5, at.y - 7, at.scale}));
}

TEST_F(InputTest, ZoomStopsWhereTheOffsetWouldLeaveTheCoordinateRange) {
  // World x 30000 sits under canvas 0. Scale 2 would need offset −60000, so the zoom stops at
  // 32768 / 30000, where the offset is exactly −32768.
  ASSERT_TRUE(engine.set_camera(StageCamera{-30000, 0, 1}));
  // The world point 30000 under the canvas origin: scale 2 would put the offset at -60000.
  EXPECT_TRUE(engine.zoom({0, 0}, 2));
  EXPECT_DOUBLE_EQ(engine.camera.scale, 32768.0 / 30000.0);
  EXPECT_DOUBLE_EQ(engine.camera.x, -32768.0);
}

TEST_F(InputTest, SecondaryClicksNameDrawingsOfTheDrawTargetsIslandOnly) {
  ASSERT_TRUE(engine.set_draw_target(drawing::Target{"b", "bl"}));
  // The second point is what the payload reports, while the first is used for the hit test.
  EXPECT_FALSE(engine.drawing_context({10, 30}, {15, 95}));  // d1 is on island "a"
  // Canvas (250, 55) is local (50, 55) on island "b", whose origin is x 200, and that lands on
  // d3's edge.
  EXPECT_EQ(payload(engine.drawing_context({250, 55}, {255, 120})),
            R"({"drawingId":"d3","groupId":"bl","islandId":"b","point":{"x":255.0,"y":120.0},"revision":"r1","sessionId":"s1"})");
  // A secondary click reports a drawing without selecting it.
  EXPECT_FALSE(engine.selection);
  engine.space_held = true;
  // With space held, secondary clicks report nothing.
  EXPECT_FALSE(engine.drawing_context({250, 55}, {255, 120}));
}

TEST_F(InputTest, AMovedDrawingReleasedOverTheShell) {
  // Only a move is handled.
  EXPECT_FALSE(engine.release_to_shell(HostPoint{1, 1}).handled);
  select("a", "top", "d1");
  EXPECT_FALSE(engine.pointer_down(false, false, {10, 30}));
  // A move drag previews locally and reports nothing until it is released.
  EXPECT_TRUE(engine.drag(false, {40, 40}) == std::nullopt);
  // The payload carries the shell point as given, with the drawing's ids.
  const auto released = engine.release_to_shell(HostPoint{500, 70});
  EXPECT_TRUE(released.handled);
  EXPECT_EQ(payload(released.event),
            R"({"drawingId":"d1","groupId":"top","islandId":"a","point":{"x":500.0,"y":70.0},"revision":"r1","sessionId":"s1"})");
  EXPECT_TRUE(engine.change_pending);
  EXPECT_FALSE(engine.gesture);
  EXPECT_FALSE(engine.transform_preview);
  // With the selection gone (or no point), nothing is sent but the gesture still ends.
  ASSERT_TRUE(engine.set_scene(board("r2")));
  select("a", "top", "d1");
  EXPECT_FALSE(engine.pointer_down(false, false, {10, 30}));
  // The selection is dropped mid-gesture by writing the field directly.
  engine.selection.reset();
  const auto quiet = engine.release_to_shell(HostPoint{500, 70});
  EXPECT_TRUE(quiet.handled);
  EXPECT_FALSE(quiet.event);
  EXPECT_FALSE(engine.gesture);
  EXPECT_FALSE(engine.change_pending);
}

TEST_F(InputTest, StrokesBecomeDrawProposals) {
  ASSERT_TRUE(engine.set_tool(StageTool::Pencil));
  // The Pencil tool with no draw target answers with a message.
  EXPECT_EQ(payload(engine.pointer_down(false, false, {20, 20})), R"("Choose an editable island before drawing.")");
  ASSERT_TRUE(engine.set_draw_target(drawing::Target{"a", "top"}));
  // (320, 600) lies outside island "a" (300 × 300), so no stroke starts.
  EXPECT_FALSE(engine.pointer_down(false, false, {320, 600}));  // off the island
  EXPECT_FALSE(engine.gesture);
  // A click makes no drawing and is dropped without a word.
  EXPECT_FALSE(engine.pointer_down(false, false, {20, 20}));
  EXPECT_FALSE(engine.up(false, {20, 20}));
  EXPECT_FALSE(engine.change_pending);
  // The stroke runs from (20, 20) through (40, 20) to (60, 25).
  EXPECT_FALSE(engine.pointer_down(false, false, {20, 20}));
  EXPECT_FALSE(engine.drag(false, {40, 20}));
  const auto e = engine.up(false, {60, 25});
  ASSERT_EQ(name(e), "stage:commit");
  const auto& change = e->payload.as_object().at("change").as_object();
  EXPECT_EQ(change.at("kind"), "draw");
  EXPECT_EQ(change.at("groupId"), "top");
  // The target names an existing layer, so create is false.
  EXPECT_EQ(change.at("create"), false);
  EXPECT_TRUE(engine.change_pending);
  EXPECT_TRUE(engine.stroke_preview);
  // A target without a layer makes the page create one with the drawing.
  ASSERT_TRUE(engine.set_scene(board("r2")));
  // A target with no layer is used to show the page creating one with the drawing.
  ASSERT_TRUE(engine.set_draw_target(drawing::Target{"a", std::nullopt}));
  ASSERT_TRUE(engine.set_tool(StageTool::Rectangle));
  EXPECT_FALSE(engine.pointer_down(false, false, {20, 20}));
  EXPECT_EQ(proposed(engine.up(false, {60, 60})).as_object().at("kind"), "rectangle");
}

// The path's bounds run from (0, 0) to (100, 50), and corners are matched before pencil points.
TEST(DrawingHandle, CornersFirstThenTheNearestPencilPoint) {
  const auto path = pencil("p", {{0, 0}, {20, 0}, {24, 0}, {100, 50}});
  struct Case {
    HostPoint at;
    double scale;
    std::optional<Handle> handle;
  };
  // At scale 1, corners are found 10 units outside the bounds. At scale 2, (−5, −5) still matches,
  // but (−15, −15) does not, because screen offsets halve in world units. (21, 3) is nearest point
  // 1 at (20, 0), and (23, 3) is nearest point 2 at (24, 0). (22, 0) is 2 from both, and the first
  // is kept.
  const std::vector<Case> cases = {
      {{-10, -10}, 1, Handle{transform::Corner::TopLeft}},
      {{110, -10}, 1, Handle{transform::Corner::TopRight}},
      {{110, 60}, 1, Handle{transform::Corner::BottomRight}},
      {{-10, 60}, 1, Handle{transform::Corner::BottomLeft}},
      {{-5, -5}, 2, Handle{transform::Corner::TopLeft}},  // offsets and radius in screen points
      {{-15, -15}, 2, std::nullopt},
      {{21, 3}, 1, Handle{handle::Point{1}}},
      {{23, 3}, 1, Handle{handle::Point{2}}},
      {{22, 0}, 1, Handle{handle::Point{1}}},  // a tie keeps the first
      {{60, 25}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input::drawing_handle(path, c.at, c.scale), c.handle) << c.at.x << "," << c.at.y << " @" << c.scale;
  }
  // A point inside a rectangle, away from its corners, gives no handle.
  EXPECT_EQ(input::drawing_handle(rectangle("r", 0, 0, 10, 10), {5, 5}, 1), std::nullopt);
}

}  // namespace
}  // namespace qm::canvas::engine
