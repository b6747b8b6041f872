// The arithmetic of page captures: the cover script's rectangle, cover sizes, artboard sizes and
// the strips an artboard is taken in.
#include "common/capture_plan.h"

#include <vector>

#include <gtest/gtest.h>

namespace qm::capture_plan {
namespace {

TEST(CapturePlan, TheCoverScriptsAnswerMustBeARectangleInsideTheViewport) {
  const struct {
    const char* json;
    bool accepted;
  } cases[] = {
      {"[0,0,1280,800]", true},
      {"[10.5,20,2,2]", true},
      {"[0,0,1280,800,1]", false},
      {"[0,0,1280]", false},
      {"[0,0,1281,800]", false},
      {"[1279,0,2,800]", false},
      {"[-1,0,10,10]", false},
      {"[0,0,1.5,10]", false},
      {"[0,0,\"10\",10]", false},
      {"null", false},
      {"{\"x\":0}", false},
      {"[1e400,0,2,2]", false},  // not finite: the reader refuses it
  };
  for (const auto& c : cases) EXPECT_EQ(cover_rect(c.json, 1280, 800).has_value(), c.accepted) << c.json;
}

TEST(CapturePlan, ACoverIsHalfTheElementsWidthRoundedUp) {
  EXPECT_EQ(cover_size({0, 0, 1280, 800}).width, 640u);
  EXPECT_EQ(cover_size({0, 0, 1280, 800}).height, 400u);
  EXPECT_EQ(cover_size({0, 0, 101, 50}).width, 51u);
  EXPECT_EQ(cover_size({0, 0, 2, 2}).width, 1u);
}

TEST(CapturePlan, TheMeasurementIsAWholeHeightWithinTheLimit) {
  EXPECT_EQ(measured_height("800"), 800u);
  EXPECT_EQ(measured_height("24000"), 24000u);
  EXPECT_EQ(measured_height("1.9"), 1u);
  for (const char* refused : {"0", "0.5", "24001", "-3", "true", "\"800\"", "null"}) {
    EXPECT_FALSE(measured_height(refused)) << refused;
  }
}

TEST(CapturePlan, AnArtboardKeepsThePagesProportionsWithinItsCaps) {
  const struct {
    std::uint32_t width, height, raster_width, raster_height;
  } cases[] = {
      {1200, 800, 160, 107},
      {390, 844, 88, 191},
      {1200, 24000, 80, 1600},
      {1200, 12000, 160, 1600},
      {390, 1, 88, 1},
      {1200, 1, 160, 1},
  };
  for (const auto& c : cases) {
    const Size size = artboard_size(c.width, c.height);
    EXPECT_EQ(size.width, c.raster_width) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.raster_height) << c.width << "x" << c.height;
  }
  EXPECT_EQ(artboard_viewport_height(390), 844u);
  EXPECT_EQ(artboard_viewport_height(1200), 800u);
}

TEST(CapturePlan, StripsGoTopDownAndTheLastIsTakenAtThePagesEnd) {
  // A 2000-pixel page in an 800-point viewport, drawn into 160 rows.
  const std::uint32_t height = 2000, viewport = 800, rows = 160;
  std::vector<Strip> strips;
  for (std::uint32_t row = 0; row < height;) {
    strips.push_back(strip(row, height, viewport, rows));
    row += strips.back().height;
  }
  ASSERT_EQ(strips.size(), 3u);
  EXPECT_EQ(strips[0].scroll, 0u);
  EXPECT_EQ(strips[1].scroll, 800u);
  EXPECT_EQ(strips[2].height, 400u);
  EXPECT_EQ(strips[2].scroll, 1200u);  // scrolled to the end: the strip is the viewport's lower half
  EXPECT_EQ(strips[2].offset, 400u);
  // Every artboard row is filled once, in order.
  EXPECT_EQ(strips[0].first_row, 0u);
  EXPECT_EQ(strips[0].end_row, strips[1].first_row);
  EXPECT_EQ(strips[1].end_row, strips[2].first_row);
  EXPECT_EQ(strips[2].end_row, rows);
  // A page shorter than the viewport is one strip, unscrolled.
  const Strip one = strip(0, 500, viewport, 67);
  EXPECT_EQ(one.height, 500u);
  EXPECT_EQ(one.scroll, 0u);
  EXPECT_EQ(one.end_row, 67u);
}

}  // namespace
}  // namespace qm::capture_plan
