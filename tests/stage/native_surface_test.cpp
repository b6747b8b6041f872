/*
 * Drives a stage through its plain C functions, as a native view would, and checks both the
 * engine, read under its lock through the fixture's engine helper, and the events that reach the
 * shell page. Input must become exactly one shell event per effect, and out-of-range or null
 * arguments must stop before the engine. Snapshots must keep their batches after a rebuild, and a
 * poisoned engine must drop input while snapshots still answer. Each events() call drains what
 * arrived since the last one, so an expectation sees only the calls just before it.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../canvas/canvas_test_support.h"
#include "canvas/input.h"
#include "double/stage.h"
#include "qm/stage.h"
#include "stage/stage.h"
#include "stage_surface.h"
#include "stage_test_support.h"

namespace qm::stage {
namespace {

using testing_support::Events;
using testing_support::StageSurface;

using canvas::engine::input::kKeyEscape;
using canvas::engine::input::kKeySpace;


// Kind 0 at (10, 30) selects and emits one event, and kinds 1 and 2 then end in a single commit.
// The key, scroll and magnify calls queue three events, which are read back together in order.
TEST_F(StageSurface, InputReachesTheEngineAndItsEventReachesTheShellOnce) {
  qm_stage_pointer(handle, 0, false, false, false, 10, 30);
  EXPECT_EQ(events(), Events{"stage:selection-changed"});
  qm_stage_pointer(handle, 1, false, false, false, 30, 30);
  qm_stage_pointer(handle, 2, false, false, false, 30, 30);
  EXPECT_EQ(events(), Events{"stage:commit"});
  qm_stage_key(handle, 6, true, false, true, false);
  qm_stage_scroll(handle, false, 0, 0, 3, 4);
  qm_stage_magnify(handle, 10, 10, 1.5);
  EXPECT_EQ(events(), (Events{"stage:history", "stage:camera-changed", "stage:camera-changed"}));
  qm_stage_pointer(handle, 3, false, false, true, 10, 30);  // no such kind
  EXPECT_EQ(events(), Events{});
}

TEST_F(StageSurface, ArgumentsOutOfRangeNeverReachTheEngine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each would start a pan or move the camera if it got through.
  qm_stage_pointer(handle, 0, false, false, true, 32768.5, 0);
  qm_stage_pointer(handle, 0, false, false, true, 0, nan);
  EXPECT_FALSE(engine([](Engine& e) { return e.gesture.has_value(); }));
  qm_stage_pointer(handle, 0, false, false, true, 32768, -32768);
  EXPECT_TRUE(engine([](Engine& e) { return e.gesture.has_value(); }));
  qm_stage_pointer(handle, 2, false, false, false, 32768, -32768);
  // Ending that gesture and draining its events leaves nothing queued before the camera is
  // recorded.
  events();
  // The recorded camera must survive the next six calls, each carrying an infinite, NaN or
  // out-of-range value.
  const auto camera = engine([](Engine& e) { return e.camera; });
  qm_stage_scroll(handle, false, 0, 0, inf, 0);
  qm_stage_scroll(handle, false, 0, 0, 1, nan);
  qm_stage_scroll(handle, false, -40000, 0, 1, 1);
  qm_stage_magnify(handle, nan, 0, 2);
  qm_stage_magnify(handle, 0, 0, inf);
  qm_stage_drawing_context(handle, 250, 55, 40000, 0);
  EXPECT_EQ(engine([](Engine& e) { return e.camera; }), camera);
  EXPECT_EQ(events(), Events{});
  // A null stage is refused by every function that takes one.
  qm_stage_pointer(nullptr, 0, false, false, true, 0, 0);
  qm_stage_key(nullptr, kKeySpace, true, false, false, false);
  qm_stage_scroll(nullptr, false, 0, 0, 1, 1);
  qm_stage_magnify(nullptr, 0, 0, 2);
  qm_stage_drawing_context(nullptr, 0, 0, 0, 0);
  EXPECT_FALSE(qm_stage_release_to_shell(nullptr, true, 0, 0));
  EXPECT_FALSE(qm_stage_prefers_pan(nullptr));
  EXPECT_FALSE(qm_stage_has_drawing_history(nullptr));
}

TEST_F(StageSurface, AReleaseOutsideTheShellStillEndsAMove) {
  qm_stage_pointer(handle, 0, false, false, false, 10, 30);
  events();
  // With the shell flag false, the release still returns true and clears the gesture, but emits
  // nothing.
  EXPECT_TRUE(qm_stage_release_to_shell(handle, false, 500, 70));
  EXPECT_EQ(events(), Events{});
  EXPECT_FALSE(engine([](Engine& e) { return e.gesture.has_value(); }));
  qm_stage_pointer(handle, 0, false, false, false, 10, 30);
  EXPECT_TRUE(qm_stage_release_to_shell(handle, true, 500, 70));
  EXPECT_EQ(events(), Events{"stage:drawing-released"});
  // Without a move gesture the view sends an ordinary release.
  EXPECT_FALSE(qm_stage_release_to_shell(handle, true, 500, 70));
}

TEST_F(StageSurface, PanPreferenceAndDrawingHistory) {
  EXPECT_FALSE(qm_stage_prefers_pan(handle));
  qm_stage_key(handle, kKeySpace, true, false, false, false);
  EXPECT_TRUE(qm_stage_prefers_pan(handle));
  qm_stage_key(handle, kKeySpace, false, false, false, false);
  EXPECT_FALSE(qm_stage_prefers_pan(handle));
  ASSERT_TRUE(stage->invoke("stage:tool", json::Array{"hand"}, false));
  EXPECT_TRUE(qm_stage_prefers_pan(handle));
  EXPECT_TRUE(qm_stage_has_drawing_history(handle));
  // Setting the bound flag alone turns the drawing-history answer false.
  engine([](Engine& e) { e.bound = true; });
  EXPECT_FALSE(qm_stage_has_drawing_history(handle));
}

TEST_F(StageSurface, SnapshotsHoldTheirBatchesAcrossRebuilds) {
  ASSERT_TRUE(stage->invoke("stage:camera", json::Array{json::Object{{"x", 5}, {"y", 6}, {"scale", 2}}}, false));
  StageSnapshot s = qm_stage_snapshot(handle);
  const auto [scene_version, selection_version, vertices] =
      engine([](Engine& e) { return std::tuple{e.scene_version, e.selection_version, e.scene_batch->vertices}; });
  EXPECT_EQ(s.scene_version, scene_version);
  EXPECT_EQ(s.selection_version, selection_version);
  EXPECT_EQ(s.scale, 2.0F);
  EXPECT_EQ(s.x, 5.0F);
  EXPECT_EQ(s.y, 6.0F);
  ASSERT_EQ(s.scene_vertex_count, vertices.size());
  ASSERT_GT(s.scene_vertex_count, 0u);
  // The weak pointer shows whether anything still keeps the old batch alive.
  std::weak_ptr<const canvas::geometry::Batch> old = engine([](Engine& e) { return e.scene_batch; });
  // A new scene rebuilds the batches; the snapshot's stay as they were until it is freed.
  const auto next = json::read(R"([{"sessionId":"s1","revision":"r2","islands":[]}])");
  ASSERT_TRUE(stage->invoke("stage:scene", next->as_array(), false));
  EXPECT_FALSE(old.expired());
  // After the rebuild the snapshot still reads the old vertices: the last x and the first alpha
  // match the copy taken before.
  EXPECT_EQ(s.scene_vertices[vertices.size() - 1].x, vertices.back().x);
  EXPECT_EQ(s.scene_vertices[0].a, vertices.front().colour.a);
  // Freeing through draw_list drops the last reference, so the old batch expires only here.
  qm_stage_free_snapshot(s.draw_list);
  EXPECT_TRUE(old.expired());
}

TEST_F(StageSurface, TextRecordsAreReadByIndexBelowTheRunCount) {
  const auto args = json::read(R"([{"sessionId":"s1","revision":"r2","islands":[{"id":"a","frameId":"f",
      "bounds":{"x":0,"y":0,"width":300,"height":300},"layers":[{"id":"l","name":"Objects 1","kind":"objects",
      "level":0,"drawings":[{"kind":"text","id":"t","x":4,"y":5,"text":"hello","fontSize":12}]}]}]}])");
  ASSERT_TRUE(stage->invoke("stage:scene", args->as_array(), false));
  StageSnapshot s = qm_stage_snapshot(handle);
  ASSERT_EQ(s.scene_text_count, 1u);
  StageTextRecord r{};
  ASSERT_TRUE(qm_stage_text(s.draw_list, 0, 0, &r));
  EXPECT_STREQ(r.text, "hello");
  EXPECT_EQ(r.x, 4.0);
  EXPECT_EQ(r.y, 5.0);
  EXPECT_EQ(r.size, 12.0);
  // This record is prefilled with 9s to show that a refused read writes nothing into it. With one
  // record, 1 in either index is refused.
  StageTextRecord untouched{"x", 9, 9, 9, 9};
  EXPECT_FALSE(qm_stage_text(s.draw_list, 0, 1, &untouched));
  EXPECT_FALSE(qm_stage_text(s.draw_list, 1, 0, &untouched));
  EXPECT_EQ(untouched.after_vertex, 9u);
  qm_stage_free_snapshot(s.draw_list);
}

TEST_F(StageSurface, APoisonedEngineStopsInputWhileSnapshotsGoOn) {
  ASSERT_TRUE(stage->invoke("stage:tool", json::Array{"hand"}, false));
  const auto version = engine([](Engine& e) { return e.scene_version; });
  // Throwing inside with() poisons the engine's lock for every later locked call.
  EXPECT_THROW((void)stage->engine().with([](Engine&) { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  // Input is dropped silently, and both queries answer false even though the hand tool was chosen
  // first.
  qm_stage_pointer(handle, 0, false, false, true, 0, 0);
  qm_stage_key(handle, kKeyEscape, true, false, false, false);
  qm_stage_scroll(handle, false, 0, 0, 5, 5);
  EXPECT_EQ(events(), Events{});
  EXPECT_FALSE(qm_stage_prefers_pan(handle));
  EXPECT_FALSE(qm_stage_has_drawing_history(handle));
  // The snapshot still answers, with the version from before the poisoning.
  StageSnapshot s = qm_stage_snapshot(handle);
  EXPECT_EQ(s.scene_version, version);
  EXPECT_GT(s.scene_vertex_count, 0u);
  qm_stage_free_snapshot(s.draw_list);
}

TEST_F(StageSurface, FrameCountersOnlyGrow) {
  // Kind 0 counts an update, 1 a GPU completion, 2 a presentation, and 7 lands with the text
  // draws, giving 1, 2, 1 and 1.
  for (std::uint32_t kind : {0u, 1u, 1u, 2u, 7u}) qm_stage_frame(handle, kind, 3, 0.5, 0);
  EXPECT_EQ(stage->frames(FrameCounter::Updates), 1u);
  EXPECT_EQ(stage->frames(FrameCounter::GpuCompletions), 2u);
  EXPECT_EQ(stage->frames(FrameCounter::Presentations), 1u);
  EXPECT_EQ(stage->frames(FrameCounter::TextDraws), 1u);
}

TEST_F(StageSurface, HandlesAreCountedReferences) {
  std::weak_ptr<Stage> watched = stage;
  // Each handle holds its own reference, so the stage outlives both the shared pointer and the
  // fixture's handle. It expires only when this second handle is released.
  qm_stage* second = stage->new_handle();
  stage.reset();
  qm_stage_release(handle);
  // Clearing the handle keeps TearDown from releasing it again.
  handle = nullptr;
  EXPECT_FALSE(watched.expired());
  qm_stage_release(second);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace qm::stage
