/*
 * Tests the canvas transform helpers on pencil paths, rectangles and text labels. bounds measures
 * each kind of drawing, move_drawing shifts a drawing but stops coordinates at -32768 and 32768,
 * and resize drags one corner of a drawing's box, freely or proportionally. The shape accessors
 * unwrap the variant each result holds, and two_decimals checks whether a pencil resize rounded
 * its points to hundredths.
 */
#include "canvas/transform.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "canvas_test_support.h"

namespace qm::canvas::transform {
namespace {

using namespace qm::canvas::testing;

// Every test here uses CanvasTest's set-up and tear-down unchanged.
class TransformTest : public CanvasTest {};

// Each accessor uses std::get on the shape variant, so a drawing that came back as another kind
// fails by exception instead of being read as the wrong alternative.
const IslandDrawing::Rectangle& rect_of(const IslandDrawing& d) { return std::get<IslandDrawing::Rectangle>(d.shape); }
const IslandDrawing::Text& text_of(const IslandDrawing& d) { return std::get<IslandDrawing::Text>(d.shape); }
const IslandDrawing::Pencil& pencil_of(const IslandDrawing& d) { return std::get<IslandDrawing::Pencil>(d.shape); }

// True when v has at most two decimal places, with 1e-6 of slack after scaling: 7.78 scales to
// 778.000…, true; 7.777… scales to 777.7…, false.
bool two_decimals(double v) { return std::fabs(v * 100.0 - std::round(v * 100.0)) < 1e-6; }

TEST_F(TransformTest, BoundsOfEachKind) {
  // The box spans the extreme points: x from -3 to 7 and y from 2 to 9 give width 10 and height 7.
  EXPECT_EQ(bounds(pencil("p", {{5, 9}, {-3, 2}, {7, 4}})), (Bounds{-3, 2, 10, 7}));
  // An empty path has no box, so bounds yields an empty result.
  EXPECT_FALSE(bounds(pencil("p", {})));
  EXPECT_EQ(bounds(rectangle("r", 1, 2, 3, 4)), (Bounds{1, 2, 3, 4}));
  // The double: 0.5 × size per character, 1.25 × size high; 20 without a size.
  EXPECT_EQ(bounds(label("t", 10, 20, "abcd")), (Bounds{10, 20, 40, 25}));
  // At size 8, two characters give 2 × 0.5 × 8 = 8 wide and 1.25 × 8 = 10 high.
  EXPECT_EQ(bounds(label("t", 10, 20, "ab", 8.0)), (Bounds{10, 20, 8, 10}));
  // A text holding a NUL byte is not measured; the explicit length keeps the NUL inside the
  // string.
  EXPECT_FALSE(bounds(label("t", 0, 0, std::string("a\0b", 3))));
  // Text that the double is told it cannot measure also has no bounds.
  platform_double::CanvasText::get().unmeasurable.insert("gone");
  EXPECT_FALSE(bounds(label("t", 0, 0, "gone")));
}

TEST_F(TransformTest, MoveStopsAtTheRange) {
  // The right-most x is 32700, so only 68 of the 1000 fit. Every point moves by 68 and the shape
  // is kept, while y moves the full -5.
  const IslandDrawing path = pencil("p", {{32000, 0}, {32700, 10}});
  const auto moved = pencil_of(move_drawing(path, 1000, -5));
  EXPECT_EQ(moved.points, (std::vector<HostPoint>{{32068, -5}, {32768, 5}}));
  // A rectangle stops at its own x, not at its right edge: 32000 + 1000 clamps to 32768.
  EXPECT_EQ(rect_of(move_drawing(rectangle("r", 32000, 0, 10, 10), 1000, 0)).x, 32768);
  EXPECT_EQ(text_of(move_drawing(label("t", 0, -32000, "a"), 0, -1000)).y, -32768);
  EXPECT_EQ(move_drawing(pencil("p", {}), 5, 5), pencil("p", {}));
  const IslandDrawing r = rectangle("r", 1, 2, 3, 4, "#00ff00");
  // Id and colour are carried through the move unchanged.
  EXPECT_EQ(move_drawing(r, 1, 1), rectangle("r", 2, 3, 3, 4, "#00ff00"));
}

TEST_F(TransformTest, RectangleResizeTable) {
  struct Case {
    Corner corner;
    bool proportional;
    double dx, dy;
    Bounds want;
  };
  // Every case drags a corner of the same 100 × 50 rectangle at the origin. Sides stop at 1 and at
  // 32768, and the corner opposite the dragged one stays put. For example, a top-left drag of
  // -40000 caps the width at 32768, which leaves x = 100 - 32768 = -32668. A proportional drag
  // scales both sides by one factor, so -50, -25 halves them.
  const Case cases[] = {
      {Corner::BottomRight, false, -200, 0, {0, 0, 1, 50}},   // the minimum width, x kept
      {Corner::TopLeft, false, 20, 10, {20, 10, 80, 40}},
      {Corner::TopRight, false, 10, -10, {0, -10, 110, 60}},
      {Corner::BottomLeft, false, 150, 0, {99, 0, 1, 50}},     // the left edge stops one unit short
      {Corner::BottomRight, false, 40000, 0, {0, 0, 32768, 50}},
      {Corner::TopLeft, false, -40000, 0, {-32668, 0, 32768, 50}},
      {Corner::BottomRight, true, 10, 5, {0, 0, 110, 55}},     // both sides by 1.1
      {Corner::TopLeft, true, -10, -5, {-10, -5, 110, 55}},
      {Corner::BottomRight, true, -50, -25, {0, 0, 50, 25}},
  };
  // Proportional factors are not exact in binary: 1e-9 of slack.
  for (const Case& c : cases) {
    const auto r = rect_of(resize(rectangle("r", 0, 0, 100, 50), c.corner, c.proportional, c.dx, c.dy));
    // Labels any failure with the corner as a number, the mode and the drag.
    SCOPED_TRACE(::testing::Message() << int(c.corner) << " " << c.proportional << " " << c.dx << "," << c.dy);
    EXPECT_NEAR(r.x, c.want.x, 1e-9);
    EXPECT_NEAR(r.y, c.want.y, 1e-9);
    EXPECT_NEAR(r.width, c.want.width, 1e-9);
    EXPECT_NEAR(r.height, c.want.height, 1e-9);
  }
}

TEST_F(TransformTest, ResizeThatChangesNothingGivesAnEqualCopy) {
  // A zero drag must return a drawing equal in every field, colour included.
  const IslandDrawing r = rectangle("r", 3, 4, 100, 50, "#ABCDEF");
  EXPECT_EQ(resize(r, Corner::BottomRight, false, 0, 0), r);
  const IslandDrawing thin = rectangle("r", 3, 4, 1, 50);
  // A width-1 rectangle cannot shrink further, so the drag leaves it equal.
  EXPECT_EQ(resize(thin, Corner::TopRight, false, -1, 0), thin);
  EXPECT_EQ(resize(pencil("p", {}), Corner::TopLeft, false, 5, 5), pencil("p", {}));
}

TEST_F(TransformTest, PencilResizeRoundsOnlyWhenNotProportional) {
  // The path's box is 90 × 30. Dragging by 10, 7 makes it 100 × 37, so (7, 10) scales to 7.777…
  // and 12.333…, which round to 7.78 and 12.33.
  const IslandDrawing path = pencil("p", {{0, 0}, {7, 10}, {90, 30}});
  const auto loose = pencil_of(resize(path, Corner::BottomRight, false, 10, 7));
  for (const HostPoint& p : loose.points) {
    EXPECT_TRUE(two_decimals(p.x) && two_decimals(p.y)) << p.x << "," << p.y;
  }
  EXPECT_EQ(loose.points[1], (HostPoint{7.78, 12.33}));
  // A proportional resize keeps the unrounded product.
  const auto exact = pencil_of(resize(path, Corner::BottomRight, true, 10, 7));
  EXPECT_FALSE(two_decimals(exact.points[1].x));
  // A vertical line keeps its x values under any horizontal drag.
  const IslandDrawing line = pencil("p", {{5, 0}, {5, 40}});
  // The line's box is 0 wide, so x stays 5 while the height grows from 40 to 50, moving (5, 40) to
  // (5, 50).
  const auto dragged = pencil_of(resize(line, Corner::BottomRight, false, 30, 10));
  EXPECT_EQ(dragged.points, (std::vector<HostPoint>{{5, 0}, {5, 50}}));
  EXPECT_EQ(pencil_of(resize(line, Corner::BottomRight, true, 30, 0)).points[1].x, 5);
}

TEST_F(TransformTest, PencilResizeStaysInRange) {
  const IslandDrawing path = pencil("p", {{32000, 0}, {32700, 10}});
  // The box spans 32000 to 32700. A drag of 5000 would put its right edge at 37700, so the edge
  // stops at 32768 and the anchored left point keeps 32000.
  const auto grown = pencil_of(resize(path, Corner::BottomRight, false, 5000, 0));
  EXPECT_EQ(grown.points[1].x, 32768);
  EXPECT_EQ(grown.points[0].x, 32000);
}

TEST_F(TransformTest, TextScalesItsFontSize) {
  // "ab" at 20: 20 × 25. Dragging the bottom-right corner by its own size doubles the size.
  const IslandDrawing t = label("t", 10, 20, "ab");
  // Dragging by 20, 25 makes the box 40 × 50, twice its size, so the font size doubles and the
  // top-left corner stays.
  const auto grown = text_of(resize(t, Corner::BottomRight, false, 20, 25));
  EXPECT_EQ(grown.font_size, 40.0);
  EXPECT_EQ(grown.x, 10);
  EXPECT_EQ(grown.y, 20);
  // The top-left corner anchors the bottom-right one: (30, 45) stays put.
  const auto shrunk = text_of(resize(t, Corner::TopLeft, false, 10, 12.5));
  // The box shrinks to 10 × 12.5, half of 20 × 25, so the size halves; the new top-left is 30 - 10
  // and 45 - 12.5.
  EXPECT_EQ(shrunk.font_size, 10.0);
  EXPECT_EQ(shrunk.x, 20);
  EXPECT_EQ(shrunk.y, 32.5);
  // Huge drags clamp the size to 1024, and drags past the anchor clamp it to 1.
  EXPECT_EQ(text_of(resize(t, Corner::BottomRight, false, 1e6, 1e6)).font_size, 1024.0);
  EXPECT_EQ(text_of(resize(t, Corner::BottomRight, false, -1e6, -1e6)).font_size, 1.0);
  // A step too small to change the rounded size changes nothing, and a missing size stays missing.
  EXPECT_EQ(resize(t, Corner::BottomRight, false, 0.001, 0), t);
}

}  // namespace
}  // namespace qm::canvas::transform
