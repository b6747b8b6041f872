// The stage's accessibility exports on the plain-function surface: the document as text, action
// messages and Tab, each emitting its event once the lock is released.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "qm/stage_accessibility.h"
#include "stage_surface.h"

namespace qm::stage {
namespace {

using testing_support::Events;

// StageSurface provides the handle, the stage, events() and engine() that these tests drive.
class StageAccessibility : public testing_support::StageSurface {};

// The same selection of drawing d1 appears twice: once as an object message with action "select",
// and once as a five-element array message ending in "right".
constexpr const char* kSelectD1 =
    R"({"sessionId":"s1","revision":"r1","selection":{"islandId":"a","groupId":"top","drawingId":"d1"},"action":"select"})";
constexpr const char* kRightD1 =
    R"(["s1","r1",{"islandId":"a","groupId":"top","drawingId":"d1"},null,"right"])";

// The exported text must equal the engine's own accessibility document written by json::write.
// Freeing null must be accepted, and a null handle or a scene that has been reset must export
// nothing.
TEST_F(StageAccessibility, TheDocumentIsTheEnginesAsCompactText) {
  char* text = qm_stage_accessibility(handle);
  ASSERT_NE(text, nullptr);
  const auto expected = engine([](Engine& e) { return e.accessibility(); });
  ASSERT_TRUE(expected);
  EXPECT_EQ(std::string(text), json::write(*expected));
  qm_stage_free_accessibility(text);
  qm_stage_free_accessibility(nullptr);
  EXPECT_EQ(qm_stage_accessibility(nullptr), nullptr);
  engine([](Engine& e) { e.scene.reset(); });
  EXPECT_EQ(qm_stage_accessibility(handle), nullptr);
}

TEST_F(StageAccessibility, ActionsAndTabLeaveAsStageEvents) {
  EXPECT_TRUE(qm_stage_accessibility_action(handle, kSelectD1));
  EXPECT_EQ(events(), Events{"stage:selection-changed"});
  // Selecting the drawing that is already selected succeeds but emits no event.
  EXPECT_TRUE(qm_stage_accessibility_action(handle, kSelectD1));
  EXPECT_EQ(events(), Events{});
  // The "right" action emits stage:commit and leaves a change pending. Until that change is
  // resolved, both actions and Tab are refused without emitting anything.
  EXPECT_TRUE(qm_stage_accessibility_action(handle, kRightD1));
  EXPECT_EQ(events(), Events{"stage:commit"});
  // Pending: refused, nothing sent.
  EXPECT_FALSE(qm_stage_accessibility_action(handle, kRightD1));
  EXPECT_FALSE(qm_stage_focus_next(handle, false));
  EXPECT_EQ(events(), Events{});
  // Resolving the commit through the stage's invoke ends the pending state, so the next Tab moves
  // the selection again.
  ASSERT_TRUE(stage->invoke("stage:resolve-commit", json::read(R"([["s1","r1",false,null]])")->as_array(), false));
  EXPECT_TRUE(qm_stage_focus_next(handle, false));
  EXPECT_EQ(events(), Events{"stage:selection-changed"});
}

TEST_F(StageAccessibility, MalformedMessagesAndAPoisonedLockDoNothing) {
  // Rejected messages: an extra key, an array form whose element count differs from kRightD1, a
  // duplicated key, an action name that is not known, and an empty string.
  const char* malformed[] = {
      R"({"sessionId":"s1","revision":"r1","selection":{"islandId":"a","groupId":"top","drawingId":"d1"},"action":"select","x":1})",
      R"(["s1","r1",{"islandId":"a","groupId":"top","drawingId":"d1"},"select"])",
      R"({"sessionId":"s1","revision":"r1","selection":{"islandId":"a","groupId":"top","drawingId":"d1"},"action":"select","action":"select"})",
      R"({"sessionId":"s1","revision":"r1","selection":{"islandId":"a","groupId":"top","drawingId":"d1"},"action":"jump"})",
      "",
  };
  for (const char* m : malformed) EXPECT_FALSE(qm_stage_accessibility_action(handle, m)) << m;
  EXPECT_FALSE(qm_stage_accessibility_action(handle, nullptr));
  EXPECT_FALSE(qm_stage_accessibility_action(nullptr, kSelectD1));
  EXPECT_FALSE(qm_stage_focus_next(nullptr, false));
  EXPECT_EQ(events(), Events{});
  // Throwing inside engine().with leaves the lock poisoned. After that, every export returns
  // nothing or false and emits no event.
  EXPECT_THROW((void)stage->engine().with([](Engine&) { throw std::runtime_error("failed inside"); }), std::runtime_error);
  EXPECT_EQ(qm_stage_accessibility(handle), nullptr);
  EXPECT_FALSE(qm_stage_accessibility_action(handle, kSelectD1));
  EXPECT_FALSE(qm_stage_focus_next(handle, false));
  EXPECT_EQ(events(), Events{});
}

}  // namespace
}  // namespace qm::stage
