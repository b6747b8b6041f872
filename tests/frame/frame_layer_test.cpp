// The frame layer's rules, through the platform double (which shares the clip geometry with the
// real layer): the inside test, refusals, the card, the stage's cut-outs, the hand's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "double/double.h"
#include "double/frame.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "qm/webview.h"
#include "qm/window.h"

namespace qm::frame {
namespace {

using platform_double::FrameRecord;
using platform_double::Frames;
using platform_double::Platform;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr qm_rect kNone{0, 0, 0, 0};

qm_placement at(double x, double y, double w, double h) { return qm_placement{x, y, w, h, w, h, 1, 0, 0}; }

bool same(const qm_rect& a, const qm_rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class FrameLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::get().reset();
    ASSERT_TRUE(qm_app_init());
    const qm_window_events events{};
    window_ = qm_window_create("desktop", 1000, 800, 800, 600, &events);
    preview_ = webview();
  }
  void TearDown() override { Platform::get().reset(); }

  qm_webview webview() {
    const qm_webview_options options{"http://127.0.0.1:4321/", {0, 0, 10, 10}, false, nullptr, nullptr, nullptr};
    const qm_webview_hooks hooks{};
    return qm_webview_create(window_, &options, &hooks, nullptr, nullptr);
  }
  FrameRecord& record() { return *Frames::get().frame(preview_); }
  void stage(qm_webview w, bool visible, qm_rect layer, const std::vector<qm_rect>& paint = {},
             const std::vector<qm_rect>& hit = {}, qm_rect ghost = kNone, qm_rect image = kNone, qm_rect back = kNone) {
    qm_frame_refresh_mask(window_, w, paint.data(), paint.size(), hit.data(), hit.size(), visible, ghost, layer, image,
                          back, kNone);
  }

  qm_window window_ = 0;
  qm_webview preview_ = 0;
};

TEST_F(FrameLayer, InsideTestHasSlackOnTheFarEdgesOnly) {
  struct Case {
    bool content_flipped;
    qm_placement placement;
    bool accepted;
  };
  const Case cases[] = {
      {true, at(0, 0, 1000, 800), true},
      {true, at(0, 0, 1000.01, 800.01), true},  // right and bottom edges within the slack
      {true, at(0, 0, 1000.02, 800), false},
      {true, at(-0.001, 0, 100, 100), false},  // the near edges have none
      {true, at(0, -0.001, 100, 100), false},
      {false, at(0, -0.005, 100, 100), true},  // unflipped: the layout's top is the larger y
      {false, at(0, 700.005, 100, 100), false},
      {false, at(0, 0, 1000.01, 800), true},
  };
  for (const Case& c : cases) {
    Platform::get().reset();
    SetUp();
    Frames::get().content_flipped = c.content_flipped;
    EXPECT_EQ(qm_place_frame(preview_, c.placement), c.accepted)
        << c.content_flipped << " " << c.placement.x << "," << c.placement.y << " " << c.placement.width << "x"
        << c.placement.height;
  }
}

TEST_F(FrameLayer, BadPlacementsAreRefusedAndHideTheClip) {
  std::vector<qm_placement> bad = {at(kNaN, 0, 100, 100), at(0, 0, kInf, 100),  at(0, 0, -100, 100), at(0, 0, 100, 0),
                                   at(0, 0, 2000, 100),   at(900, 0, 200, 100), at(0, 0, 100, -5)};
  for (const auto& [field, value] : std::vector<std::pair<int, double>>{
           {4, 0}, {5, -1}, {4, 40000}, {6, 0}, {6, -1}, {6, kNaN}, {7, kInf}, {8, kNaN}}) {
    qm_placement p = at(0, 0, 100, 100);
    double* fields[] = {&p.x,     &p.y,        &p.width,   &p.height, &p.viewport_width, &p.viewport_height,
                        &p.scale, &p.offset_x, &p.offset_y};
    *fields[field] = value;
    bad.push_back(p);
  }
  for (const qm_placement& p : bad) {
    // A webview without a clip is left untouched.
    const qm_webview fresh = webview();
    EXPECT_FALSE(qm_place_frame(fresh, p));
    EXPECT_EQ(Frames::get().frame(fresh), nullptr);
    // A shown frame is hidden, keeping its last good placement.
    ASSERT_TRUE(qm_place_frame(preview_, at(10, 20, 300, 200)));
    ASSERT_TRUE(qm_frame_toast_cutout(preview_, qm_rect{20, 30, 50, 40}));
    EXPECT_FALSE(qm_place_frame(preview_, p));
    EXPECT_FALSE(record().visible);
    EXPECT_TRUE(same(record().card, kNone));
    EXPECT_TRUE(same(record().frame, qm_rect{10, 20, 300, 200}));
  }
  // No layout: refused as well.
  Frames::get().layouts[window_] = kNone;
  EXPECT_FALSE(qm_place_frame(preview_, at(0, 0, 10, 10)));
  double w = -1, h = -1;
  EXPECT_FALSE(qm_shell_layout_size(window_, &w, &h));
  EXPECT_EQ(w, -1);
}

TEST_F(FrameLayer, ThePageViewStaysWithinThePlatformsLimitsAtItsExactScale) {
  // The view holds the whole page viewport at its scale, of which the frame shows a small part; the
  // limits count the display's pixels, `device` to a point.
  struct Case {
    double device;
    qm_placement p;
    bool accepted;
  };
  const Case cases[] = {
      {1, qm_placement{0, 0, 780, 600, 390, 8192, 2, 0, 0}, true},  // 16384 pixels high
      {1, qm_placement{0, 0, 780, 600, 390, 8193, 2, 0, 0}, false},
      {2, qm_placement{0, 0, 780, 600, 390, 4096, 2, 0, 0}, true},
      {2, qm_placement{0, 0, 780, 600, 390, 4097, 2, 0, 0}, false},
      {1, qm_placement{0, 0, 780, 600, 8192, 300, 2, 0, 0}, true},  // 16384 pixels wide
      {1, qm_placement{0, 0, 780, 600, 8193, 300, 2, 0, 0}, false},
      {1, qm_placement{0, 0, 1000, 800, 390, 4096, 4, 0, 0}, true},
      {1, qm_placement{0, 0, 1000, 800, 390, 4097, 4, 0, 0}, false},
      {1, qm_placement{0, 0, 1000, 800, 1200, 32000, 0.512, 0, 0}, true},
      {1, qm_placement{0, 0, 1000, 800, 1200, 32000, 4, 0, 0}, false},
      // The area: the desktop viewport at 800% on one pixel a point, at 400% on two, and no more.
      {1, qm_placement{0, 0, 1000, 800, 1200, 880, 8, 0, 0}, true},
      {1, qm_placement{0, 0, 1000, 800, 1200, 881, 8, 0, 0}, false},
      {2, qm_placement{0, 0, 1000, 800, 1200, 880, 4, 0, 0}, true},
      {2, qm_placement{0, 0, 1000, 800, 1200, 880, 4.01, 0, 0}, false},
      {1, qm_placement{0, 0, 1000, 800, 390, 880, 14, 0, 0}, true},
      {1, qm_placement{0, 0, 1000, 800, 390, 880, 16, 0, 0}, false},  // every side fits, the area does not
      {2, qm_placement{0, 0, 1000, 800, 390, 880, 7, 0, 0}, true},
      {2, qm_placement{0, 0, 1000, 800, 390, 880, 8, 0, 0}, false},
      {1, qm_placement{0, 0, 1000, 800, 1200, 880, 16, 0, 0}, false},
      // Within the zoom range a page is drawn at its scale; outside it the placement is refused.
      {1, qm_placement{0, 0, 1000, 800, 100, 100, 16, 0, 0}, true},
      {1, qm_placement{0, 0, 1000, 800, 100, 100, 16.01, 0, 0}, false},
      {1, qm_placement{0, 0, 1000, 800, 100, 100, 0.1, 0, 0}, true},
      {1, qm_placement{0, 0, 1000, 800, 100, 100, 0.09, 0, 0}, false},
  };
  for (const auto& [device, p, accepted] : cases) {
    Frames::get().device_scale = device;
    ASSERT_TRUE(qm_place_frame(preview_, at(10, 20, 300, 200)));
    EXPECT_EQ(qm_place_frame(preview_, p), accepted)
        << p.viewport_width << "x" << p.viewport_height << " at " << p.scale << " on " << device;
    EXPECT_EQ(record().visible, accepted);  // a refused one hides the frame
    if (accepted) {
      EXPECT_EQ(record().zoom, p.scale);
    }
  }
}

TEST_F(FrameLayer, PageIsScaledAndScrolledInsideTheClip) {
  Frames::get().layouts[window_] = qm_rect{0, 30, 1000, 770};
  ASSERT_TRUE(qm_place_frame(preview_, qm_placement{0, 64, 600, 440, 1200, 880, 0.5, 100, 40}));
  EXPECT_TRUE(same(record().frame, qm_rect{0, 94, 600, 440}));  // layout origin added
  // Clip space runs upwards here: the viewport's top lies at the clip's top plus the scrolled part.
  EXPECT_TRUE(same(record().page, qm_rect{-50, 440 - 440 + 20, 600, 440}));
  EXPECT_EQ(record().zoom, 0.5);
  // Past 400% too the page is drawn at the placement's own scale, where its offset puts it.
  ASSERT_TRUE(qm_place_frame(preview_, qm_placement{0, 64, 100, 100, 100, 100, 9, 2.5, 1}));
  EXPECT_EQ(record().zoom, 9);
  EXPECT_TRUE(same(record().page, qm_rect{-22.5, 100 - 900 + 9, 900, 900}));
}

TEST_F(FrameLayer, FirstPlacementNeedsTheWebviewInTheContentAndDetachingIsForGood) {
  Frames::get().outside_content[preview_] = true;
  EXPECT_FALSE(qm_place_frame(preview_, at(0, 0, 100, 100)));
  EXPECT_EQ(Frames::get().frame(preview_), nullptr);
  Frames::get().outside_content[preview_] = false;
  ASSERT_TRUE(qm_place_frame_hidden(preview_, at(0, 0, 100, 100)));
  EXPECT_FALSE(record().visible);
  qm_detach_frame(preview_);
  EXPECT_FALSE(qm_place_frame(preview_, at(0, 0, 100, 100)));
  EXPECT_FALSE(qm_frame_toast_cutout(preview_, kNone));
}

TEST_F(FrameLayer, CardIsAShellHoleOfAVisibleFrameOnly) {
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  EXPECT_FALSE(qm_frame_toast_cutout(preview_, qm_rect{kNaN, 0, 10, 10}));
  EXPECT_FALSE(qm_frame_toast_cutout(preview_, qm_rect{0, 0, -10, 10}));
  ASSERT_TRUE(qm_frame_toast_cutout(preview_, qm_rect{150, 120, 100, 50}));
  EXPECT_TRUE(Frames::get().click_reaches_shell(preview_, 150, 140));   // min edges inside
  EXPECT_FALSE(Frames::get().click_reaches_shell(preview_, 250, 140));  // max edges outside
  EXPECT_FALSE(Frames::get().click_reaches_shell(preview_, 300, 300));
  EXPECT_TRUE(Frames::get().click_reaches_shell(preview_, 50, 50));  // outside the frame
  EXPECT_EQ(record().mask, mask::MaskKind::path);

  qm_hide_frame(preview_);
  EXPECT_TRUE(same(record().card, kNone));
  EXPECT_FALSE(qm_frame_toast_cutout(preview_, qm_rect{150, 120, 100, 50}));
  EXPECT_TRUE(qm_frame_toast_cutout(preview_, kNone));
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  EXPECT_FALSE(Frames::get().click_reaches_shell(preview_, 150, 140));  // showing again does not bring it back
  EXPECT_EQ(record().mask, mask::MaskKind::none);

  ASSERT_TRUE(qm_frame_toast_cutout(preview_, qm_rect{150, 120, 100, 50}));
  ASSERT_TRUE(qm_place_frame_hidden(preview_, at(100, 100, 400, 300)));
  EXPECT_TRUE(same(record().card, kNone));

  // While the stage is visible its layer controls own the shell hole.
  Frames::get().stage.visible = true;
  Frames::get().stage.layer_controls = qm_rect{400, 350, 50, 20};
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  EXPECT_FALSE(qm_frame_toast_cutout(preview_, qm_rect{150, 120, 100, 50}));
  EXPECT_TRUE(Frames::get().click_reaches_shell(preview_, 420, 360));
}

TEST_F(FrameLayer, StageCutoutsCutClicksAndDrawingAsEachSays) {
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  const qm_rect ghost{110, 110, 40, 40}, image{200, 110, 20, 20}, back{250, 110, 20, 20};
  stage(preview_, true, kNone, {qm_rect{300, 200, 10, 10}},
        {qm_rect{320, 200, 10, 10}, qm_rect{0, 0, 0, 0}, qm_rect{kNaN, 0, 10, 10}, qm_rect{0, 0, 1e6, 1e6}}, ghost,
        image, back);
  EXPECT_FALSE(Frames::get().click_reaches_shell(preview_, 120, 120));  // the ghost cuts the drawing only
  EXPECT_TRUE(Frames::get().click_reaches_shell(preview_, 205, 115));
  EXPECT_TRUE(Frames::get().click_reaches_shell(preview_, 255, 115));
  EXPECT_FALSE(Frames::get().click_reaches_shell(preview_, 305, 205));  // paint: drawing only
  EXPECT_TRUE(Frames::get().click_reaches_shell(preview_, 325, 205));
  ASSERT_TRUE(record().holes.content.has_value());
  EXPECT_EQ(record().holes.content->size(), 1u);
  EXPECT_EQ(record().holes.paint.size(), 1u);
  EXPECT_FALSE(same(record().holes.singles[1], kNone));

  // Many paint rectangles draw through a bitmap, few through boxes; a hidden stage cuts nothing.
  std::vector<qm_rect> paint;
  for (int i = 0; i < 129; ++i) paint.push_back(qm_rect{100.0 + i, 100, 1, 1});
  stage(preview_, true, kNone, paint);
  EXPECT_EQ(record().mask, mask::MaskKind::bitmap);
  paint.pop_back();
  stage(preview_, true, kNone, paint);
  EXPECT_EQ(record().mask, mask::MaskKind::path);
  stage(preview_, false, qm_rect{400, 350, 50, 20}, paint, paint, ghost, image, back);
  EXPECT_FALSE(record().holes.content.has_value());
  EXPECT_TRUE(record().holes.paint.empty());
  EXPECT_FALSE(Frames::get().click_reaches_shell(preview_, 205, 115));
  EXPECT_EQ(record().mask, mask::MaskKind::path);  // the ghost still cuts

  // Local rectangles: converted into the clip (y upwards here), cut to it, empty ones dropped.
  const std::vector<qm_rect> in{{90, 90, 20, 20},   {0, 0, 0, 0},     {600, 600, 10, 10}, {kNaN, 100, 10, 10},
                                {100, 100, -5, 10}, {0, 0, kInf, 10}, {0, 0, 40000, 500}, {200, 150, 10, 10}};
  std::vector<qm_rect> out(in.size());
  ASSERT_EQ(qm_mask_local_rects(preview_, window_, in.data(), in.size(), out.data()), 2u);
  EXPECT_TRUE(same(out[0], qm_rect{0, 290, 10, 10}));
  EXPECT_TRUE(same(out[1], qm_rect{100, 240, 10, 10}));
  EXPECT_EQ(qm_mask_local_rects(preview_, window_ + 1, in.data(), in.size(), out.data()), 0u);
}

TEST_F(FrameLayer, HandClipNeedsTheLeaseAndAVisibleFrame) {
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  const char* url = "http://127.0.0.1:4321/";
  EXPECT_FALSE(qm_stage_hand_visible(preview_, "lease-1", url));
  EXPECT_EQ(qm_stage_hand_clip(preview_, "lease-1", url, 300, 250), 0);
  Frames::get().leases[preview_] = Frames::Lease{"lease-1", url, true};
  EXPECT_TRUE(qm_stage_hand_visible(preview_, "lease-1", url));
  EXPECT_FALSE(qm_stage_hand_visible(preview_, "lease-2", url));
  EXPECT_EQ(qm_stage_hand_clip(preview_, "lease-1", url, 300, 250), 2);
  EXPECT_EQ(qm_stage_hand_clip(preview_, "lease-1", url, 500, 250), 1);   // the clip's max edge is outside
  EXPECT_EQ(qm_stage_hand_clip(preview_, "lease-1", url, 1000, 250), 0);  // the layout's too
  EXPECT_EQ(qm_stage_hand_clip(preview_, "lease-1", url, -0.5, 250), 0);

  // A lease that may not reveal keeps a stage placement hidden.
  Frames::get().leases[preview_].can_reveal = false;
  ASSERT_TRUE(qm_place_stage_frame(preview_, at(100, 100, 400, 300)));
  EXPECT_FALSE(record().visible);
  EXPECT_FALSE(qm_stage_hand_visible(preview_, "lease-1", url));
  Frames::get().leases[preview_].can_reveal = true;
  ASSERT_TRUE(qm_place_stage_frame(preview_, at(100, 100, 400, 300)));
  EXPECT_TRUE(record().visible);
}

TEST_F(FrameLayer, LayoutSizeAnswersOnTheMainThreadOnly) {
  double w = -1, h = -1;
  ASSERT_TRUE(qm_shell_layout_size(window_, &w, &h));
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
  bool answer = true;
  double ow = -1, oh = -1;
  std::thread([&] { answer = qm_shell_layout_size(window_, &ow, &oh); }).join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(ow, -1);
  EXPECT_EQ(oh, -1);
}

}  // namespace
}  // namespace qm::frame
