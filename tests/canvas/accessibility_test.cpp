// The accessibility document of the canvas engine and the actions that come back from its elements.
#include "canvas/accessibility.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/engine.h"
#include "canvas_test_support.h"

namespace qm::canvas::engine {
namespace {

using namespace qm::canvas::testing;
using accessibility::Action;
using contract::stage::SelectedDrawing;

// Island, layer and drawing ids in that order, matching what board() builds; the tests compare
// selections and deserialized identifiers against these three.
const SelectedDrawing kRect{"a", "hi", "r1"};
const SelectedDrawing kPath{"a", "lo", "p1"};
const SelectedDrawing kText{"b", "g", "t1"};

// Island "a" at (100, 50): its higher layer "hi" holds a rectangle, listed after the path of its
// lower layer "lo". Island "b" holds a text.
StageScene board(std::string revision = "r1") {
  // The revision is a parameter so a test can hand the engine a fresh scene ("r2", "r3", …) that
  // settles a pending proposal without changing any drawing.
  return scene(std::move(revision),
               {island("a", {100, 50, 300, 300},
                       {objects("hi", 2, {rectangle("r1", 10, 10, 20, 20)}), objects("lo", 1, {pencil("p1", {{0, 0}, {10, 5}})})}),
                island("b", {0, 0, 50, 50}, {objects("g", 0, {label("t1", 0, 0, "Hello")})})});
}

// Reads a bounds object into a HostRect so whole rectangles can be compared; it dereferences the
// result, so the value must deserialize.
HostRect rect(const json::Value& v) { return *HostRect::deserialize(v); }
// Looks a key up in an object and views it as an array; chained to walk islands, then drawings,
// then handles.
const json::Array& list(const json::Value& v, std::string_view key) { return v.as_object().at(key).as_array(); }

// Recursively checks that each object's keys never decrease in byte order (string_view
// comparison), descending into array elements and object values; equal neighbours pass, while
// {"b":1,"a":2} fails at "a".
bool keys_in_byte_order(const json::Value& v) {
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) {
      if (!keys_in_byte_order(e)) return false;
    }
  }
  // Scalars pass, and arrays pass once every element has.
  if (!v.is_object()) return true;
  std::string_view last;
  for (const auto& entry : v.as_object()) {
    if (entry.key() < last || !keys_in_byte_order(entry.value())) return false;
    last = entry.key();
  }
  return true;
}

// Each test starts from board() installed; the assertion stops the test if the scene is refused.
class Accessibility : public CanvasTest {
 protected:
  void SetUp() override {
    CanvasTest::SetUp();
    ASSERT_TRUE(e.set_scene(board()));
  }
  // Records a failure when the engine has no document and returns an empty value instead of
  // dereferencing the empty optional.
  json::Value document() {
    auto d = e.accessibility();
    EXPECT_TRUE(d.has_value());
    return d ? *d : json::Value();
  }
  // Builds an action for session "s1" at the engine's current revision, so it is current unless a
  // test edits it; no handle means the action applies to the whole drawing.
  Action action(SelectedDrawing s, std::string word, std::optional<std::uint16_t> handle = std::nullopt) {
    return Action{"s1", e.scene->revision, std::move(s), handle, std::move(word)};
  }
  Engine e;
};

TEST_F(Accessibility, TheDocumentListsIslandsAndTheirDrawingsInStackingOrder) {
  // An engine with no scene has no document.
  EXPECT_FALSE(Engine{}.accessibility());
  const json::Value d = document();
  EXPECT_TRUE(keys_in_byte_order(d));
  EXPECT_EQ(d.as_object().at("sessionId").as_string(), "s1");
  EXPECT_EQ(d.as_object().at("revision").as_string(), "r1");
  const json::Array& islands = list(d, "islands");
  ASSERT_EQ(islands.size(), 2u);
  EXPECT_EQ(islands[0].as_object().at("label").as_string(), "Island 1");
  EXPECT_EQ(islands[1].as_object().at("label").as_string(), "Island 2");
  // Islands are labelled by position, and their bounds come straight from the scene.
  EXPECT_EQ(rect(islands[0].as_object().at("bounds")), (HostRect{100, 50, 300, 300}));
  const json::Array& a = list(islands[0], "drawings");
  ASSERT_EQ(a.size(), 2u);
  // The lower layer first; bounds in world coordinates; labels by kind.
  EXPECT_EQ(a[0].as_object().at("label").as_string(), "Path");
  EXPECT_EQ(*SelectedDrawing::deserialize(a[0].as_object().at("identifier")), kPath);
  // The path's points (0, 0) and (10, 5) span 10 × 5, offset by the island's origin (100, 50).
  EXPECT_EQ(rect(a[0].as_object().at("bounds")), (HostRect{100, 50, 10, 5}));
  EXPECT_EQ(a[1].as_object().at("label").as_string(), "Rectangle");
  EXPECT_EQ(rect(a[1].as_object().at("bounds")), (HostRect{110, 60, 20, 20}));
  const json::Array& b = list(islands[1], "drawings");
  ASSERT_EQ(b.size(), 1u);
  // A text is labelled by its body rather than by its kind.
  EXPECT_EQ(b[0].as_object().at("label").as_string(), "Hello");
  for (const json::Value& drawing : a) {
    EXPECT_FALSE(drawing.as_object().at("selected").as_bool());
    EXPECT_TRUE(list(drawing, "handles").empty());
  }
}

TEST_F(Accessibility, OnlyTheSelectedDrawingHasHandlesAtTheOverlaysSquares) {
  // At scale 2 one world unit is two screen points, so screen sizes halve in the expected squares.
  ASSERT_TRUE(e.set_camera({0, 0, 2.0}));
  ASSERT_TRUE(e.set_selection(kRect));
  json::Value d = document();
  const json::Value& r = list(list(d, "islands")[0], "drawings")[1];
  EXPECT_TRUE(r.as_object().at("selected").as_bool());
  const json::Array& handles = list(r, "handles");
  ASSERT_EQ(handles.size(), 4u);
  // Side 7 / 2, centred 10 / 2 off the corners of (110, 60, 20, 20).
  const char* labels[] = {"Top-left handle", "Top-right handle", "Bottom-right handle", "Bottom-left handle"};
  // Worked for the top-left: corner (110, 60), centre 5 out at (105, 55), minus half the 3.5 side
  // gives (103.25, 53.25); the top-right uses x 130 + 5 − 1.75 = 133.25.
  const HostRect squares[] = {{103.25, 53.25, 3.5, 3.5}, {133.25, 53.25, 3.5, 3.5}, {133.25, 83.25, 3.5, 3.5},
                              {103.25, 83.25, 3.5, 3.5}};
  for (std::uint64_t k = 0; k < 4; ++k) {
    EXPECT_EQ(handles[k].as_object().at("handle").as_uint64(), k);
    EXPECT_EQ(handles[k].as_object().at("label").as_string(), labels[k]);
    EXPECT_EQ(rect(handles[k].as_object().at("bounds")), squares[k]);
  }
  // A path adds one handle per point.
  ASSERT_TRUE(e.set_selection(kPath));
  d = document();
  const json::Array& path = list(list(list(d, "islands")[0], "drawings")[0], "handles");
  // Four corner handles (0 to 3) come first, then one per point, so the path's second point is
  // handle 5.
  ASSERT_EQ(path.size(), 6u);
  EXPECT_EQ(path[5].as_object().at("handle").as_uint64(), 5u);
  EXPECT_EQ(path[5].as_object().at("label").as_string(), "Point 2");
  // Point handles sit on the point itself: (10, 5) becomes world (110, 55), minus 1.75 on each
  // axis.
  EXPECT_EQ(rect(path[5].as_object().at("bounds")), (HostRect{108.25, 53.25, 3.5, 3.5}));
}

TEST_F(Accessibility, WhileAMoveWaitsHandlesFollowThePreviewAndBoundsTheScene) {
  ASSERT_TRUE(e.set_selection(kRect));
  // The move is proposed and awaits the page, so the preview holds the rectangle at x 11 while the
  // scene still has x 10.
  ASSERT_TRUE(e.accessibility_action(action(kRect, "right")).handled);
  const json::Value d = document();
  const json::Value& r = list(list(d, "islands")[0], "drawings")[1];
  EXPECT_EQ(rect(r.as_object().at("bounds")), (HostRect{110, 60, 20, 20}));
  // At scale 1 the preview's top-left (111, 60) puts the handle centre 10 out at (101, 50); minus
  // half the 7 side gives (97.5, 46.5).
  EXPECT_EQ(rect(list(r, "handles")[0].as_object().at("bounds")), (HostRect{97.5, 46.5, 7, 7}));
}

TEST_F(Accessibility, ActionMessagesReadStrictly) {
  const std::string ok = R"({"sessionId":"s1","revision":"r1","selection":{"islandId":"a","groupId":"hi","drawingId":"r1"},)";
  // Both the object form and the five-element array form are accepted; the handle may be null or
  // absent in the object form, must be an integer from 0 to 65535, and is required in the array
  // form; unknown or repeated keys, a missing selection and a non-string action all fail.
  const std::pair<std::string, bool> cases[] = {
      {ok + R"("action":"left"})", true},
      {ok + R"("handle":null,"action":"left"})", true},
      {ok + R"("handle":65535,"action":"up"})", true},
      {R"(["s1","r1",["a","hi","r1"],2,"down"])", true},
      {R"(["s1","r1",["a","hi","r1"],"down"])", false},
      {ok + R"("handle":65536,"action":"up"})", false},
      {ok + R"("handle":-1,"action":"up"})", false},
      {ok + R"("handle":1.5,"action":"up"})", false},
      {ok + R"("action":"left","extra":1})", false},
      {ok + R"("action":"left","action":"right"})", false},
      {R"({"sessionId":"s1","revision":"r1","action":"left"})", false},
      {ok + R"("action":7})", false},
      {"not json", false},
  };
  for (const auto& [text, reads] : cases) EXPECT_EQ(Action::deserialize_text(text).has_value(), reads) << text;
  // The array form keeps the handle in its fourth position.
  EXPECT_EQ(Action::deserialize_text(R"(["s1","r1",["a","hi","r1"],2,"down"])")->handle, 2);
}

TEST_F(Accessibility, SelectMoveResizeAndMovePointProposeOneUnit) {
  // Select: an event only when the selection changes.
  auto done = e.accessibility_action(action(kRect, "select"));
  EXPECT_TRUE(done.handled);
  ASSERT_TRUE(done.event);
  EXPECT_EQ(done.event->name, "stage:selection-changed");
  done = e.accessibility_action(action(kRect, "select"));
  EXPECT_TRUE(done.handled);
  EXPECT_FALSE(done.event);
  const struct {
    const char* name;
    SelectedDrawing target;
    std::optional<std::uint16_t> handle;
    const char* word;
    IslandDrawing proposed;
  } cases[] = {
      {"Move Right", kRect, std::nullopt, "right", rectangle("r1", 11, 10, 20, 20)},
      {"Move Up", kRect, std::nullopt, "up", rectangle("r1", 10, 9, 20, 20)},
      {"Resize Down on the bottom-right handle", kRect, 2, "down", rectangle("r1", 10, 10, 20, 21)},
      {"Resize Left on the top-left handle", kRect, 0, "left", rectangle("r1", 9, 10, 21, 20)},
      {"Move point Up on the second point", kPath, 5, "up", pencil("p1", {{0, 0}, {10, 4}})},
  };
  // Counts up from r1, so the cases run at r2 to r6 and each begins with no pending proposal.
  int revision = 1;
  for (const auto& c : cases) {
    // The page's next scene settles the previous proposal.
    ASSERT_TRUE(e.set_scene(board("r" + std::to_string(++revision))));
    ASSERT_TRUE(e.set_selection(c.target));
    done = e.accessibility_action(action(c.target, c.word, c.handle));
    EXPECT_TRUE(done.handled) << c.name;
    ASSERT_TRUE(done.event) << c.name;
    EXPECT_EQ(done.event->name, "stage:commit") << c.name;
    // The proposal is held in island-local coordinates, the same ones the drawing builders use.
    EXPECT_EQ(e.transform_preview, c.proposed) << c.name;
    // A second action waits for the page's answer.
    EXPECT_FALSE(e.accessibility_action(action(c.target, c.word, c.handle)).handled) << c.name;
  }
}

// Each case also must not emit an event, change the selection or leave a change pending.
TEST_F(Accessibility, StaleMismatchedOrUnknownActionsAreRefused) {
  ASSERT_TRUE(e.set_selection(kRect));
  Action stale = action(kRect, "right");
  stale.revision = "r0";
  Action other_session = action(kRect, "right");
  other_session.session_id = "s2";
  const std::pair<const char*, Action> cases[] = {
      {"stale revision", stale},
      {"other session", other_session},
      {"not the selection", action(kPath, "right")},
      {"unknown word", action(kRect, "jump")},
      {"upper case", action(kRect, "Right")},
      {"a point handle on a rectangle", action(kRect, "up", 4)},
      {"select a drawing not in the scene", action({"a", "hi", "zz"}, "select")},
  };
  for (const auto& [name, a] : cases) {
    const auto done = e.accessibility_action(a);
    EXPECT_FALSE(done.handled) << name;
    EXPECT_FALSE(done.event) << name;
  }
  EXPECT_EQ(e.selection, kRect);
  EXPECT_FALSE(e.change_pending);
}

TEST_F(Accessibility, TabWalksTheStackingOrderAndLeavesAtEitherEnd) {
  std::vector<SelectedDrawing> seen;
  for (;;) {
    // Stepping forward returns an event even when it leaves the drawings, so the loop stops on the
    // first unhandled step.
    const auto done = e.focus_next(false);
    ASSERT_TRUE(done.event);
    if (!done.handled) break;
    seen.push_back(*e.selection);
  }
  // The order crosses islands and puts the lower layer's path before the higher layer's rectangle.
  EXPECT_EQ(seen, (std::vector<SelectedDrawing>{kPath, kRect, kText}));
  // Stepping past the last drawing clears the selection.
  EXPECT_FALSE(e.selection);
  // Stepping backward from no selection lands on the last drawing.
  EXPECT_TRUE(e.focus_next(true).handled);
  EXPECT_EQ(e.selection, kText);
  e.change_pending = true;
  // With a change pending, focus moves are refused and the selection stays.
  EXPECT_FALSE(e.focus_next(true).handled);
  EXPECT_EQ(e.selection, kText);
}

}  // namespace
}  // namespace qm::canvas::engine
