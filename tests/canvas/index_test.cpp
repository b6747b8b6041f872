#include "canvas/index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "canvas/geometry.h"

#include "canvas_test_support.h"

namespace qm::canvas::engine::index {
namespace {

using namespace qm::canvas::testing;

class IndexTest : public CanvasTest {};

std::vector<std::string> ids(const std::vector<SelectedDrawing>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.drawing_id);
  return out;
}

TEST_F(IndexTest, StackingOrderByIslandLevelAndPosition) {
  // Levels 2, −1, 2 on the first island: the −1 layer first, the two level-2 layers in scene order.
  const StageScene s = scene("r", {island("a", {0, 0, 500, 500},
                                          {objects("l1", 2, {rectangle("a1", 0, 0, 10, 10)}, 1),
                                           objects("l2", -1, {rectangle("a2", 0, 0, 10, 10), rectangle("a3", 0, 0, 10, 10)}, 2),
                                           objects("l3", 2, {rectangle("a4", 0, 0, 10, 10)}, 3)}),
                                   island("b", {0, 0, 500, 500}, {objects("m1", -5, {rectangle("b1", 0, 0, 10, 10)})})});
  const SpatialIndex index(s);
  std::vector<std::string> order;
  for (const Entry& e : index.entries()) order.push_back(e.selection(s).drawing_id);
  EXPECT_EQ(order, (std::vector<std::string>{"a2", "a3", "a1", "a4", "b1"}));
  // Stacked exactly on each other: topmost first.
  EXPECT_EQ(ids(index.hits(s, 0, 5, 1)), (std::vector<std::string>{"b1", "a4", "a1", "a3", "a2"}));
  EXPECT_EQ(index.hits(s, 0, 5, 1)[0], (SelectedDrawing{"b", "m1", "b1"}));
}

TEST_F(IndexTest, GridCellsAndOverflow) {
  // A 10,000-wide rectangle spans 79 columns: overflow, found at both ends and listed once.
  const StageScene s = scene("r", {island("a", {100, 0, 20000, 500},
                                          {objects("l", 0,
                                                   {rectangle("wide", 0, 0, 10000, 50), rectangle("left", 20, 100, 5, 5),
                                                    rectangle("right", 30, 100, 5, 5)})})});
  const SpatialIndex index(s);
  EXPECT_EQ(index.overflow(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(ids(index.hits(s, 100, 25, 8)), (std::vector<std::string>{"wide"}));
  EXPECT_EQ(ids(index.hits(s, 10100, 25, 8)), (std::vector<std::string>{"wide"}));
  EXPECT_TRUE(index.hits(s, 5000, 25, 8).empty());  // inside the rectangle, not on its outline
  // "left" (world x 120..125) sits in column 0, "right" (130..135) in column 1: a click at 127
  // within the tolerance of the border finds both.
  EXPECT_EQ(ids(index.hits(s, 127.5, 102, 3)), (std::vector<std::string>{"right", "left"}));
  EXPECT_EQ(ids(index.hits(s, 127.5, 102, 2)), (std::vector<std::string>{}));
  EXPECT_TRUE(index.hits(s, std::nan(""), 0, 8).empty());
}

// Every entry tested, topmost first: the box test, then the drawing's own test.
std::vector<SelectedDrawing> every_entry(const SpatialIndex& index, const StageScene& s, double x, double y,
                                         double tol) {
  std::vector<SelectedDrawing> out;
  for (auto it = index.entries().rbegin(); it != index.entries().rend(); ++it) {
    const Entry& e = *it;
    const double lx = x - e.origin_x;
    const double ly = y - e.origin_y;
    const auto& b = e.bounds;
    if (!(b.x - tol <= lx && lx <= b.x + b.width + tol && b.y - tol <= ly && ly <= b.y + b.height + tol)) continue;
    if (geometry::hit(s.islands[e.island].layers[e.layer].drawings[e.drawing], lx, ly, tol)) out.push_back(e.selection(s));
  }
  return out;
}

TEST_F(IndexTest, GridAnswersAsTestingEveryEntry) {
  // Islands on both sides of zero and far out, where floats are coarse; clicks exactly on the
  // edges of the tolerance band and one unit in the last place either side, and squares small,
  // across cell borders, and wider than the whole grid.
  for (const double far : {0.0, 3e6 + 0.3, -7e9 - 0.7, 1e13 + 0.1}) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-300, 300);
    std::uniform_real_distribution<double> size(0.01, 200);
    std::vector<StageIsland> islands;
    for (int i = 0; i < 3; ++i) {
      std::vector<IslandDrawing> drawings;
      for (int d = 0; d < 40; ++d) {
        const std::string id = "d" + std::to_string(i) + "-" + std::to_string(d);
        const double x = place(random);
        const double y = place(random);
        if (d % 2) {
          drawings.push_back(rectangle(id, x, y, size(random), size(random)));
        } else {
          drawings.push_back(pencil(id, {{x, y}, {x + size(random), y - size(random)}}));
        }
      }
      islands.push_back(island("i" + std::to_string(i), {far + 250.0 * i - 150.0, -far + 90.0 * i, 700, 700},
                               {objects("l", 0, std::move(drawings))}));
    }
    const StageScene s = scene("r", std::move(islands));
    const SpatialIndex index(s);
    ASSERT_EQ(index.entries().size(), 120u);
    std::size_t found = 0;
    for (const Entry& e : index.entries()) {
      for (const double tol : {0.0, 8.0, 1e6}) {
        const double left = e.origin_x + e.bounds.x - tol;
        const double right = e.origin_x + e.bounds.x + e.bounds.width + tol;
        const double top = e.origin_y + e.bounds.y - tol;
        for (const double x : {left, right}) {
          for (const double px : {std::nextafter(x, -INFINITY), x, std::nextafter(x, INFINITY)}) {
            const auto hits = index.hits(s, px, top, tol);
            ASSERT_EQ(hits, every_entry(index, s, px, top, tol)) << far << " " << px << " " << tol;
            found += hits.size();
          }
        }
      }
    }
    EXPECT_GT(found, 240u);  // the band edges do hit drawings: the comparison is not all empty
  }
}

TEST_F(IndexTest, UnmeasurableTextsAreLeftOut) {
  platform_double::CanvasText::get().unmeasurable.insert("ghost");
  const StageScene s = scene("r", {island("a", {0, 0, 500, 500},
                                          {objects("l", 0, {label("t1", 0, 0, "ghost"), label("t2", 0, 0, "seen"),
                                                            pencil("p", {})})})});
  const SpatialIndex index(s);
  ASSERT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(ids(index.hits(s, 5, 5, 0)), (std::vector<std::string>{"t2"}));
  EXPECT_EQ(index.next(s, std::nullopt, false), (SelectedDrawing{"a", "l", "t2"}));
}

TEST_F(IndexTest, TabOrder) {
  const StageScene s = scene("r", {island("a", {0, 0, 500, 500},
                                          {objects("l1", 0, {rectangle("d1", 0, 0, 9, 9), rectangle("d2", 0, 0, 9, 9)}),
                                           objects("l2", 0, {rectangle("d3", 0, 0, 9, 9)}, 2)})});
  const SpatialIndex index(s);
  const SelectedDrawing d1{"a", "l1", "d1"}, d2{"a", "l1", "d2"}, d3{"a", "l2", "d3"};
  EXPECT_EQ(index.next(s, std::nullopt, false), d1);
  EXPECT_EQ(index.next(s, std::nullopt, true), d3);
  EXPECT_EQ(index.next(s, d1, false), d2);
  EXPECT_EQ(index.next(s, d2, false), d3);
  EXPECT_EQ(index.next(s, d3, false), std::nullopt);  // no wrap-around
  EXPECT_EQ(index.next(s, d1, true), std::nullopt);
  EXPECT_EQ(index.next(s, d3, true), d2);
  // A drawing missing from the index behaves like no selection.
  EXPECT_EQ(index.next(s, SelectedDrawing{"a", "l1", "gone"}, false), d1);
  EXPECT_EQ(SpatialIndex().next(s, d1, false), std::nullopt);
}

}  // namespace
}  // namespace qm::canvas::engine::index
