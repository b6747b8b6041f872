// The canvas view's placement, cut-outs and drop points, through the view's double, which decides
// with the same geometry as the real view.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace qm::stage {
namespace {

using testing_support::kWindow;
using testing_support::StageFixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr qm_rect kNone{0, 0, 0, 0};

class StageViewPlacement : public StageFixture {
 protected:
  // Layout 1280 x 880 (the double's).
  bool place(qm_rect bounds, std::vector<qm_stage_region> regions = {}, bool hidden = false, bool pan = false,
             qm_rect back = kNone, qm_rect ghost = kNone) {
    return qm_stage_place(kWindow, stage->new_handle(), hidden, regions.empty() ? nullptr : regions.data(),
                          regions.size(), pan, bounds, ghost, kNone, kNone, back, kNone);
  }
  // The stage's references besides the test's own: the one the view keeps, if any.
  long held() const { return stage.use_count() - 1; }
  std::string drop(double px, double py) {
    double x = -1, y = -1;
    if (!qm_stage_drop_point(kWindow, &x, &y, px, py)) return "none";
    return std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y));
  }
};

TEST_F(StageViewPlacement, HiddenWithoutAViewCreatesNothingAndGivesTheReferenceBack) {
  EXPECT_TRUE(place(qm_rect{0, 64, 100, 100}, {}, true));
  EXPECT_FALSE(view().exists);
  EXPECT_EQ(held(), 0);
  view().no_content = true;
  EXPECT_FALSE(place(qm_rect{0, 64, 100, 100}));
  EXPECT_EQ(held(), 0);
}

TEST_F(StageViewPlacement, BoundsMustLieInsideTheLayoutWithNoSlackAndAreFinite) {
  struct Case {
    qm_rect bounds;
    bool shown;
  };
  const Case cases[] = {
      {{0, 0, 1280, 880}, true},  // every edge touching
      {{0, 0, 1280.01, 880}, false},
      {{0, 0, 1280, 880.01}, false},
      {{-0.01, 64, 100, 100}, false},
      {{10, 64, 0, 100}, false},
      {{10, 64, 100, -1}, false},
      {{kNaN, 64, 100, 100}, false},
      {{10, 64, kInf, 100}, false},
      {{10, 64, 100, kNaN}, false},
  };
  for (const Case& c : cases) {
    // Shown first, so that a refusal is seen to hide the view.
    ASSERT_TRUE(place(qm_rect{10, 70, 200, 100}));
    EXPECT_EQ(place(c.bounds), c.shown) << c.bounds.x << " " << c.bounds.width << " " << c.bounds.height;
    EXPECT_EQ(view().visible, c.shown);
    if (!c.shown) {
      EXPECT_TRUE(view().cutouts == view::Cutouts{});
    }
    EXPECT_EQ(held(), 1);  // the first view's reference, never a second one
  }
}

TEST_F(StageViewPlacement, ACanvasThatCannotConfigureIsNotAddedAndGivesTheReferenceBack) {
  view().configure_fails = true;
  EXPECT_FALSE(place(qm_rect{0, 64, 100, 100}));
  EXPECT_FALSE(view().exists);
  EXPECT_EQ(held(), 0);
}

TEST_F(StageViewPlacement, RegionsAreClippedToTheFrameAndOnlyInteractiveOnesTakeClicks) {
  ASSERT_TRUE(place(qm_rect{100, 100, 400, 300},
                    {{80, 150, 40, 10, true},      // half outside: clipped
                     {600, 150, 40, 10, true},     // wholly outside: dropped
                     {200, 200, 50, 50, false},    // cuts the drawing only
                     {300, 200, kNaN, 50, true}},  // unusable: dropped
                    false, false, qm_rect{450, 110, 40, 20}));
  const view::Cutouts& c = view().cutouts;
  ASSERT_EQ(c.paint.size(), 2u);
  ASSERT_EQ(c.hit.size(), 1u);
  EXPECT_EQ(c.paint[0].x, 100.0);
  EXPECT_EQ(c.paint[0].width, 20.0);
  EXPECT_EQ(c.hit[0].x, 100.0);
  EXPECT_EQ(c.paint[1].x, 200.0);

  // Drop points: empty stage area gives canvas coordinates; the back control and interactive
  // content leave the point to the shell; non-interactive content does not.
  EXPECT_EQ(drop(150, 120), "50,20");
  EXPECT_EQ(drop(460, 115), "none");  // back control
  EXPECT_EQ(drop(105, 155), "none");  // interactive region
  EXPECT_EQ(drop(210, 210), "110,110");
  EXPECT_EQ(drop(50, 50), "none");    // beside the stage
  // The hand tool lets the stage take the interactive content, never the back control.
  stage->engine().with([](Engine& e) { e.tool = contract::stage::StageTool::Hand; });
  EXPECT_EQ(drop(105, 155), "5,55");
  EXPECT_EQ(drop(460, 115), "none");
}

TEST_F(StageViewPlacement, RepeatingAPlacementRebuildsNoMaskAndAsksNoRedraw) {
  const std::vector<qm_stage_region> regions{{150, 150, 20, 20, true}};
  ASSERT_TRUE(place(qm_rect{100, 100, 400, 300}, regions));
  EXPECT_EQ(view().cutout_updates, 1u);
  EXPECT_EQ(view().redraws, 1u);
  ASSERT_TRUE(place(qm_rect{100, 100, 400, 300}, regions));
  EXPECT_EQ(view().cutout_updates, 1u);
  EXPECT_EQ(view().redraws, 1u);
  // New cut-outs alone: the masks, no redraw.
  ASSERT_TRUE(place(qm_rect{100, 100, 400, 300}, {}));
  EXPECT_EQ(view().cutout_updates, 2u);
  EXPECT_EQ(view().redraws, 1u);
  // Moved by one point: a redraw (and the masks, which follow the frame).
  ASSERT_TRUE(place(qm_rect{101, 100, 400, 300}, {}));
  EXPECT_EQ(view().redraws, 2u);
  EXPECT_EQ(view().cutout_updates, 3u);
  // Hidden, then the same placement again: shown anew, so redrawn.
  ASSERT_TRUE(place(qm_rect{101, 100, 400, 300}, {}, true));
  EXPECT_FALSE(view().visible);
  EXPECT_EQ(drop(150, 150), "none");
  ASSERT_TRUE(place(qm_rect{101, 100, 400, 300}, {}));
  EXPECT_EQ(view().redraws, 3u);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(drop(1280, 150), "none");
}

}  // namespace
}  // namespace qm::stage
