// Stage labels as coverage masks: the raster scale's zoom bands, the 2044-pixel bound, labels
// without ink, and the mask cache's keys and limits.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "egl_context.h"
#include "stage_text_cache.h"

namespace qm::gtk::stage_gl {
namespace {

TEST(StageText, TheRasterScaleIsTheZoomsPowerOfTwoBandTimesTheDisplayDensity) {
  struct Case {
    double zoom, density, want;
  };
  for (const Case c : {Case{0.25, 1, 1}, Case{1, 1, 1}, Case{1.0001, 1, 2}, Case{2, 2, 4}, Case{3, 2, 8},
                       Case{0.5, 2, 2}}) {
    EXPECT_EQ(raster_scale(c.zoom, c.density), c.want) << c.zoom << " x " << c.density;
  }
}

TEST(StageText, ALabelIsRasterisedWithAMarginAroundItsInkAndALongOneIsBoundedTo2044Pixels) {
  const auto small = rasterise("Label", 16, 2);
  ASSERT_TRUE(small.has_value());
  const auto ink = ink_bounds("Label", 16);
  ASSERT_TRUE(ink.has_value());
  // One to two pixels of margin on every side of the ink, none of it inked at the image's edges.
  EXPECT_LE(small->bounds.x, ink->x - 0.5);
  EXPECT_GE(small->bounds.x, ink->x - 1.0);
  EXPECT_LE(small->bounds.y, ink->y - 0.5);
  EXPECT_NEAR(small->width, 2 * small->bounds.width, 1e-9);
  EXPECT_NEAR(small->height, 2 * small->bounds.height, 1e-9);
  EXPECT_EQ(*std::max_element(small->pixels.begin(), small->pixels.end()), 255);
  for (int x = 0; x < small->width; ++x) EXPECT_EQ(small->pixels[x], 0);

  const auto long_label = rasterise(std::string(200, 'W'), 64, 8);
  ASSERT_TRUE(long_label.has_value());
  EXPECT_LE(long_label->width, 2048);
  EXPECT_GE(long_label->width, 2040);
}

TEST(StageText, ALabelWithoutInkHasNoMask) {
  EXPECT_FALSE(rasterise("   ", 16, 1).has_value());
  EXPECT_FALSE(rasterise("", 16, 1).has_value());
  EXPECT_FALSE(ink_bounds("   ", 16).has_value());
}

TEST(StageText, TheCacheRasterisesALabelOnceAndKeepsItsLimits) {
  gl_testing::EglContext gl;
  ASSERT_TRUE(gl.ready());
  TextCache cache;
  const TextMask* first = cache.mask("Label", 16, 1);
  ASSERT_NE(first, nullptr);
  const unsigned texture = first->texture;
  EXPECT_EQ(cache.mask("Label", 16, 1)->texture, texture);
  EXPECT_EQ(cache.rasterised(), 1U);
  // Requested scales 64 and 128 are both reduced to the same scale by the 2044-pixel bound, yet
  // stay apart.
  const std::string long_label(200, 'W');
  ASSERT_NE(cache.mask(long_label, 64, 64), nullptr);
  ASSERT_NE(cache.mask(long_label, 64, 128), nullptr);
  EXPECT_EQ(cache.rasterised(), 3U);
  EXPECT_EQ(cache.count(), 3U);
  EXPECT_EQ(cache.mask("   ", 16, 1), nullptr);

  for (int i = 0; i < 300; ++i) ASSERT_NE(cache.mask("L" + std::to_string(i), 8, 1), nullptr);
  EXPECT_EQ(cache.count(), TextCache::kCountLimit);
  cache.mask("L299", 8, 1);
  cache.mask("L0", 8, 1);  // evicted first, as the least recently used: rasterised again
  EXPECT_EQ(cache.rasterised(), 3U + 300U + 1U);
  EXPECT_LE(cache.cost(), TextCache::kCostLimit);
}

TEST(StageText, TheCacheEvictsByTotalPixels) {
  gl_testing::EglContext gl;
  ASSERT_TRUE(gl.ready());
  TextCache cache;
  // Masks of about 2044 x 1000 pixels, 2 MiB each: 32 MiB holds about 16 of them.
  for (int i = 0; i < 40; ++i) ASSERT_NE(cache.mask("W" + std::to_string(i % 10), 1000 + i, 4), nullptr);
  EXPECT_LE(cache.cost(), TextCache::kCostLimit);
  EXPECT_GT(cache.cost(), TextCache::kCostLimit * 3 / 4);
  EXPECT_LT(cache.count(), 20U);
}

}  // namespace
}  // namespace qm::gtk::stage_gl
