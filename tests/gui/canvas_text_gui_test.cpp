// Stage labels measured by the real text engine: "Arial" resolves to a metric-compatible font, so
// widths are Arial's advances.
#include <gtest/gtest.h>

#include "qm/canvas_text.h"

namespace {

TEST(CanvasTextMeasure, SizesAndLimits) {
  double w = 0;
  double h = 0;
  ASSERT_TRUE(qm_canvas_measure_text("Hello", &w, &h, 20));
  // Arial's "Hello" advances 1479 + 1139 + 455 + 455 + 1139 of 2048 units per em: 45.58 at 20
  // points; its ascent and descent are 1854 + 434 units: 22.34.
  EXPECT_NEAR(w, 45.58, 0.05);
  EXPECT_NEAR(h, 22.34, 0.05);
  double w2 = 0;
  double h2 = 0;
  ASSERT_TRUE(qm_canvas_measure_text("Hello", &w2, &h2, 40));
  EXPECT_NEAR(w2, 2 * w, 0.01);  // unhinted: sizes scale with the font size
  EXPECT_TRUE(qm_canvas_measure_text("Hello", &w, &h, 1024));
  EXPECT_TRUE(qm_canvas_measure_text("Hello", &w, &h, 1));
  EXPECT_FALSE(qm_canvas_measure_text("Hello", &w, &h, 1024.5));
  EXPECT_FALSE(qm_canvas_measure_text("Hello", &w, &h, 0.5));
  EXPECT_FALSE(qm_canvas_measure_text("", &w, &h, 20));  // no width
  EXPECT_FALSE(qm_canvas_measure_text(nullptr, &w, &h, 20));
  EXPECT_FALSE(qm_canvas_measure_text("Hello", nullptr, &h, 20));
}

}  // namespace
