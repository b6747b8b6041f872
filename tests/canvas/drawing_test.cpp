#include "canvas/drawing.h"

#include <gtest/gtest.h>

#include "canvas_test_support.h"

namespace qm::canvas::drawing {
namespace {

using namespace qm::canvas::testing;

// One island at (100, 200), 300 × 100, with a content layer, a full Objects layer and an empty one.
StageScene board() {
  std::vector<IslandDrawing> many;
  for (int i = 0; i < 128; ++i) many.push_back(rectangle("r" + std::to_string(i), 0, 0, 5, 5));
  return scene("r1", {island("i1", {100, 200, 300, 100},
                             {content("c1"), objects("full", 0, std::move(many), 1), objects("free", 1, {}, 2)})});
}

TEST(DrawTarget, Reads) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"islandId":"i1","groupId":"g"})", true},
      {R"({"islandId":"i1","groupId":null})", true},
      {R"({"islandId":"i1"})", true},
      {R"(["i1",null])", true},
      {R"(["i1","g"])", true},
      {R"(["i1"])", false},
      {R"(["i1","g","x"])", false},
      {R"({"islandId":"i1","extra":1})", false},
      {R"({"islandId":"i1","groupId":7})", false},
      {R"({"groupId":"g"})", false},
      {R"("i1")", false},
  };
  for (const Case& c : cases) {
    const auto r = Target::deserialize(*json::read(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    if (!r) {
      EXPECT_EQ(r.error(), "Invalid native stage arguments.");
    }
  }
  EXPECT_EQ(*Target::deserialize(*json::read(R"(["i1","g"])")), (Target{"i1", "g"}));
  EXPECT_EQ(*Target::deserialize_optional(json::Value(nullptr)), std::nullopt);
  // A repeated key never reaches a reader: the JSON reader refuses it.
  EXPECT_FALSE(json::read(R"({"islandId":"i1","islandId":"i2"})"));
}

TEST(DrawTarget, DestinationChecksInOrder) {
  const StageScene s = board();
  struct Case {
    Target target;
    double x, y;
    const char* error;  // nullptr: a destination or none
    bool lands;
  };
  const Case cases[] = {
      {{"nope", std::nullopt}, -5000, -5000, "Choose an editable island before drawing.", false},
      {{"i1", "c1"}, -5000, -5000, "Select an Objects layer before drawing.", false},
      {{"i1", "missing"}, 150, 250, "Select an Objects layer before drawing.", false},
      {{"i1", "full"}, 150, 250, "This Objects layer is full. Choose another Objects layer to keep drawing.", false},
      {{"i1", "full"}, 99, 250, nullptr, false},  // outside: none, before the layer's fill is looked at
      {{"i1", "free"}, 400, 300, nullptr, true},  // the right and bottom edges are inside
      {{"i1", "free"}, 401, 300, nullptr, false},
      {{"i1", "free"}, 100, 200, nullptr, true},
  };
  for (const Case& c : cases) {
    const auto r = c.target.destination(s, c.x, c.y);
    SCOPED_TRACE(c.target.island_id + " " + c.target.group_id.value_or("-") + " " + std::to_string(c.x));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_value(), c.lands);
    if (*r) {
      EXPECT_EQ(**r, (Destination{"i1", "free", {100, 200}, {100, 200, 300, 100}, false}));
    }
  }
}

TEST(DrawTarget, NewLayerUntilTheIslandIsFull) {
  StageScene s = board();
  const auto d = Target{"i1", std::nullopt}.destination(s, 150, 250);
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((*d)->creates_layer);
  EXPECT_EQ((*d)->group_id.rfind("objects-", 0), 0u);
  EXPECT_EQ((*d)->group_id.size(), 40u);
  auto& layers = s.islands[0].layers;
  while (layers.size() < 32) layers.push_back(objects("l" + std::to_string(layers.size()), 0, {}));
  const auto full = Target{"i1", std::nullopt}.destination(s, 150, 250);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "This island has reached its layer limit. Choose an existing Objects layer.");
}

TEST(ObjectId, FreshAndWellFormed) {
  const std::string a = object_id("drawing");
  const std::string b = object_id("drawing");
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 40u);
    EXPECT_EQ(id.substr(0, 8), "drawing-");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 8), std::string::npos) << id;
    EXPECT_TRUE(contract::stage::valid_stage_id(id));
  }
}

Destination dest() { return {"i1", "g", {100, 200}, {100, 200, 300, 100}, false}; }

TEST(StrokeTest, PencilSamplesArePinnedRoundedAndSpaced) {
  Stroke s(dest(), StageTool::Pencil, "d", 110.4, 210.6);
  EXPECT_EQ(s.points, (std::vector<HostPoint>{{10, 11}}));
  EXPECT_FALSE(s.update(111.2, 211));  // 1.4 units from the last sample: nothing
  EXPECT_EQ(s.points.size(), 1u);
  // A press and release without movement: one point, which is not a valid drawing.
  EXPECT_FALSE(s.drawing().is_valid());
  s.update(112, 211);
  EXPECT_EQ(s.points.back(), (HostPoint{12, 11}));
  // Far outside the island: pinned to its edge.
  s.update(5000, -5000);
  EXPECT_EQ(s.points.back(), (HostPoint{300, 0}));
  s.update(5000, 5000);
  EXPECT_EQ(s.points.back(), (HostPoint{300, 100}));
  EXPECT_FALSE(s.update(6000, 6000));  // pinned to the same corner: no new sample
  EXPECT_EQ(s.points.size(), 4u);
  EXPECT_EQ(s.drawing(), pencil("d", s.points));
}

TEST(StrokeTest, LimitSentenceOnce) {
  Destination wide = dest();
  wide.bounds = {0, 0, 10000, 10};
  wide.origin = {0, 0};
  Stroke s(wide, StageTool::Pencil, "d", 0, 0);
  for (int i = 1; i < 1000; ++i) EXPECT_FALSE(s.update(2.0 * i, 0));
  EXPECT_EQ(s.points.size(), 1000u);
  EXPECT_EQ(s.update(2000, 0), "This Pencil stroke reached its drawing limit.");
  EXPECT_TRUE(s.limit_reported);
  EXPECT_FALSE(s.update(2002, 0));
  EXPECT_EQ(s.points.size(), 1000u);
  EXPECT_TRUE(s.drawing().is_valid());
}

TEST(StrokeTest, Shapes) {
  Destination d = dest();
  d.origin = {0, 0};
  d.bounds = {0, 0, 500, 500};
  // Dragged up and left of the press: x, y at the current point, positive sizes.
  Stroke r(d, StageTool::Rectangle, "d", 100, 50);
  r.update(0, 0);
  EXPECT_EQ(r.drawing(), rectangle("d", 0, 0, 100, 50));
  EXPECT_EQ(r.points.size(), 1u);  // only the pencil samples

  Stroke t(d, StageTool::Triangle, "d", 0, 0);
  t.update(100, 50);
  EXPECT_EQ(t.drawing(), pencil("d", {{50, 0}, {100, 50}, {0, 50}, {50, 0}}));
  Stroke m(d, StageTool::Diamond, "d", 0, 0);
  m.update(100, 50);
  EXPECT_EQ(m.drawing(), pencil("d", {{50, 0}, {100, 25}, {50, 50}, {0, 25}, {50, 0}}));

  Stroke e(d, StageTool::Ellipse, "d", 10, 10);
  e.update(13, 13);
  const IslandDrawing ellipse = e.drawing();
  const auto& points = std::get<IslandDrawing::Pencil>(ellipse.shape).points;
  ASSERT_EQ(points.size(), 49u);
  EXPECT_EQ(points.front(), (HostPoint{13, 11.5}));
  EXPECT_EQ(points.back(), points.front());
  EXPECT_EQ(points[12], (HostPoint{11.5, 13}));   // a quarter round: straight down
  EXPECT_EQ(points[6], (HostPoint{12.56, 12.56}));  // 45°: 11.5 + 1.5·cos(π/4), two decimals
  // A shape with no extent is a path whose points all equal the first: not proposed.
  Stroke flat(d, StageTool::Triangle, "d", 5, 5);
  EXPECT_FALSE(flat.drawing().is_valid());
}

}  // namespace
}  // namespace qm::canvas::drawing
