#include "canvas/index.h"

#include <gtest/gtest.h>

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
