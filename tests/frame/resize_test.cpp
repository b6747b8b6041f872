#include "frame/resize.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qm::frame {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart{std::chrono::seconds(1000)};

InitialPlacement site(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return InitialPlacement{InitialPlacement::Site{placement::Request{x, y, w, h, std::nullopt, std::nullopt}}};
}

resize::LayoutProbe probe_of(double w, double h) {
  return [w, h](double& width, double& height) {
    width = w;
    height = h;
    return true;
  };
}

TEST(ResizeBounds, ShrunkWindowClipsARecentPlacementUntilItIsHalfASecondOld) {
  // The service placed for 1280 x 880; the window shrank to 1100 x 880 a moment before.
  const InitialPlacement request = site(300, 100, 980, 780);
  for (const auto age : {0ms, 1ms, 499ms, 500ms}) {
    ResizeBounds bounds;
    bounds.observe(kStart, 1280, 880);
    bounds.observe(kStart, 1100, 880);
    const auto r = bounds.resolve_site(request, kStart + age, 1100, 880);
    ASSERT_TRUE(r) << age.count() << ": " << r.error();
    EXPECT_EQ(*r, (Placement{300, 100, 800, 780, 800, 780, 1, 0, 0})) << age.count();
  }
  ResizeBounds stale;
  stale.observe(kStart, 1280, 880);
  const auto r = stale.resolve_site(request, kStart + 501ms, 1100, 880);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), placement::kOutsideWorkspace);
  EXPECT_EQ(stale.samples().size(), 1u);  // only the current size is left
}

TEST(ResizeBounds, WhatTheRecentSizesCannotRescue) {
  struct Case {
    const char* name;
    double old_width;
    double old_height;
    InitialPlacement request;
    double width;
    double height;
    std::optional<Placement> expected;  // none: the first error
  };
  const Case cases[] = {
      {"both sides shrank", 1280, 880, site(300, 100, 980, 780), 1000, 700, Placement{300, 100, 700, 600, 700, 600, 1, 0, 0}},
      {"grew instead: nothing to clip", 1000, 700, site(300, 100, 980, 780), 1200, 880, std::nullopt},
      {"invalid for the old size as well", 1280, 880, site(299, 100, 900, 700), 1100, 880, std::nullopt},
      {"the frame would start past the edge", 1280, 880, site(300, 100, 980, 780), 300.5, 880, std::nullopt},
      {"less than one point left", 1280, 880, site(300, 100, 980, 780), 300.9, 880, std::nullopt},
      {"one point left: still below the panel", 1280, 880, site(300, 100, 980, 780), 301, 880,
       Placement{300, 100, 1, 780, 1, 780, 1, 0, 0}},
      {"a crop is never clipped", 1280, 880,
       InitialPlacement{InitialPlacement::Site{placement::Request{300, 100, 980, 780,
                                                                 placement::InlinePlacement{1200, 880, 1, 0, 0},
                                                                 std::nullopt}}},
       1100, 880, std::nullopt},
      {"Play: the whole workspace", 1280, 880, InitialPlacement{InitialPlacement::Play{}}, 1100, 880,
       Placement{0, 64, 1100, 816, 1100, 816, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    ResizeBounds bounds;
    bounds.observe(kStart, c.old_width, c.old_height);
    const auto r = bounds.resolve_site(c.request, kStart + 100ms, c.width, c.height);
    if (c.expected) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), placement::kOutsideWorkspace) << c.name;
    }
  }
}

TEST(ResizeBounds, ObserveKeepsSixteenRecentDistinctSizes) {
  ResizeBounds bounds;
  for (int i = 0; i < 17; ++i) bounds.observe(kStart + std::chrono::milliseconds(i), 1000 + i, 800);
  ASSERT_EQ(bounds.samples().size(), ResizeBounds::kMaxSamples);
  EXPECT_EQ(bounds.samples().front().width, 1001);
  EXPECT_EQ(bounds.samples().back().width, 1016);

  // The same size again refreshes the newest sample's instant instead of adding one.
  bounds.observe(kStart + 20ms, 1016, 800);
  ASSERT_EQ(bounds.samples().size(), 16u);
  EXPECT_EQ(bounds.samples().back().instant, kStart + 20ms);

  // Sizes that cannot be a layout are not recorded; old samples still age out.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const auto& [w, h] : {std::pair{0.5, 800.0}, {800.0, 0.0}, {-10.0, 800.0}, {kNaN, 800.0}, {800.0, kInf}}) {
    bounds.observe(kStart + 20ms, w, h);
  }
  EXPECT_EQ(bounds.samples().size(), 16u);
  // At 510 ms the samples from before 10 ms are more than 500 ms old; the one at 10 ms is exactly
  // 500 ms old and stays.
  bounds.observe(kStart + 510ms, kNaN, kNaN);
  ASSERT_EQ(bounds.samples().size(), 7u);
  EXPECT_EQ(bounds.samples().front().width, 1010);

  // A sample from the future (the clock went backwards) is dropped.
  bounds.observe(kStart, 640, 480);
  ASSERT_EQ(bounds.samples().size(), 1u);
  EXPECT_EQ(bounds.samples().front().width, 640);
}

TEST(ResizeBounds, WindowSeedAndEvents) {
  const auto bounds = ResizeBounds::for_window(probe_of(1280, 880), kStart);
  bounds->with([](ResizeBounds& b) { ASSERT_EQ(b.samples().size(), 1u); });

  // A failing size read is ignored.
  ResizeBounds::record_layout(*bounds, [](double&, double&) { return false; }, kStart + 1ms);
  ResizeBounds::record_layout(*bounds, probe_of(1100, 880), kStart + 2ms);
  bounds->with([](ResizeBounds& b) {
    ASSERT_EQ(b.samples().size(), 2u);
    EXPECT_EQ(b.samples().back().width, 1100);
  });

  // The window had no size yet: the bounds start empty.
  const auto empty = ResizeBounds::for_window([](double&, double&) { return false; }, kStart);
  empty->with([](ResizeBounds& b) { EXPECT_TRUE(b.samples().empty()); });
}

TEST(ResizeBounds, LayoutSizeAndInitialPlacement) {
  const auto size = resize::layout_size(probe_of(1280, 880));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1280);
  const auto none = resize::layout_size([](double&, double&) { return false; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The native preview layout is unavailable.");

  const auto bounds = ResizeBounds::for_window(probe_of(1280, 880), kStart);
  // Play is placed without the bounds.
  EXPECT_EQ(InitialPlacement{InitialPlacement::Play{}}.resolve(*bounds, kStart, 1100, 880),
            (Placement{0, 64, 1100, 816, 1100, 816, 1, 0, 0}));
  // A site placement is resolved tolerantly.
  const auto clipped = site(300, 100, 980, 780).resolve(*bounds, kStart + 10ms, 1100, 880);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->width, 800);

  // A poisoned lock answers the unavailable layout; Play does not need the lock.
  EXPECT_THROW(bounds->with([](ResizeBounds&) { throw std::runtime_error("inside"); }), std::runtime_error);
  const auto poisoned = site(300, 100, 980, 780).resolve(*bounds, kStart + 20ms, 1280, 880);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), placement::kLayoutUnavailable);
  EXPECT_TRUE(InitialPlacement{InitialPlacement::Play{}}.resolve(*bounds, kStart, 1100, 880));
  // ...and a window event skips its sample without throwing.
  ResizeBounds::record_layout(*bounds, probe_of(1000, 800), kStart + 30ms);
}

}  // namespace
}  // namespace qm::frame
