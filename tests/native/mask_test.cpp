/*
 * Tests apply_cutout_mask, which takes bounds with two flags, a scale, a fixed array of single
 * holes and a list of paint rectangles, and returns one of four kinds: unchanged, none, a path of
 * disjoint visible boxes, or an alpha bitmap. Rects produces repeatable quarter-grid rectangles
 * around the bounds. reference_holes drops and clips them the way the mask is expected to.
 * expect_bitmap checks every pixel by its centre against reference_bitmap, and expect_path probes
 * every cell of an edge grid. The tests cover which kind is chosen, exact path boxes, the
 * pixel-centre rule, flipped layers and refused input.
 */
#include "common/mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qm::frame::mask {
namespace {

using Singles = std::array<HostRect, kSingleHoles>;

// Used both as bad scales and as bad rectangle fields.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Deterministic rectangles on a quarter-unit grid, so that every edge times every scale used here
// is exact and the reference below decides each pixel the way the mask must.
class Rects {
 public:
  // The same seed always yields the same sequence, so a failing case can be replayed.
  explicit Rects(std::uint32_t seed) : state_(seed) {}

  // Returns lo plus k/4, where k runs from 0 to (hi - lo) * 4. For lo 0.25 and hi 12 that gives 48
  // values, from 0.25 to 12 in quarter steps.
  double quarter(double lo, double hi) { return lo + static_cast<double>(next() % static_cast<std::uint32_t>((hi - lo) * 4 + 1)) / 4; }

  // A rectangle around `bounds` (partly or wholly outside it now and then), at most `max_size`
  // wide and high.
  HostRect around(const HostRect& bounds, double max_size) {
    // The origin ranges from 8 units before the bounds to 4 past their far edge, so some
    // rectangles start outside and others reach past the bounds.
    const double x = quarter(bounds.x - 8, bounds.x + bounds.width + 4);
    const double y = quarter(bounds.y - 8, bounds.y + bounds.height + 4);
    // Width and height are at least 0.25, so every generated rectangle is non-empty before
    // clipping.
    return HostRect{x, y, quarter(0.25, max_size), quarter(0.25, max_size)};
  }

  std::vector<HostRect> many(std::size_t n, const HostRect& bounds, double max_size) {
    std::vector<HostRect> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(around(bounds, max_size));
    return out;
  }

 private:
  // A linear congruential step that wraps modulo 2^32 through unsigned overflow; the shift keeps
  // only the upper 24 bits.
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  std::uint32_t state_;
};

// The holes as the mask must see them: finite, non-empty wire rectangles cut to the bounds.
std::vector<Box> reference_holes(const HostRect& b, const Singles& singles, const std::vector<HostRect>& paint) {
  std::vector<Box> out;
  auto take = [&](const HostRect& r) {
    // Written as a negated test so that NaN fields fail it too. Zero or negative sizes are
    // dropped; infinite sizes pass here but fail the next check.
    if (!(std::isfinite(r.x) && std::isfinite(r.y) && r.width > 0 && r.height > 0)) return;
    // Any coordinate magnitude or size above 32768 drops the whole rectangle rather than clipping
    // it, so {0,0,40000,40000} cuts nothing even though it covers the bounds.
    if (std::fabs(r.x) > 32768 || std::fabs(r.y) > 32768 || r.width > 32768 || r.height > 32768) return;
    // Box holds corners (x0, y0, x1, y1); this is the intersection with the bounds.
    const Box c{std::max(r.x, b.x), std::max(r.y, b.y), std::min(r.x + r.width, b.x + b.width),
                std::min(r.y + r.height, b.y + b.height)};
    // A rectangle that only touches the bounds clips to zero width or height and is dropped.
    if (c.x0 < c.x1 && c.y0 < c.y1) out.push_back(c);
  };
  // HostRect{} entries in the singles array are all zeros, so they fail the size test and are
  // skipped.
  for (const auto& r : singles) take(r);
  for (const auto& r : paint) take(r);
  return out;
}

// Half-open on both axes: a point on the minimum edge is inside and a point on the maximum edge is
// not, which matches the rule that a pixel is cut by its centre.
bool inside(const Box& box, double x, double y) { return box.x0 <= x && x < box.x1 && box.y0 <= y && y < box.y1; }

// A tiny rasteriser: the alpha of every pixel by its centre, with the scan row counted from the
// bounds' minimum y. Bitmap row 0 is scan row 0 in a flipped layer and the last scan row otherwise.
std::vector<std::uint8_t> reference_bitmap(const HostRect& b, bool flipped, double s, const std::vector<Box>& holes) {
  // Pixel size is ceil(scale * size). For example, 97.75 at scale 1.5 is 146.625, which gives 147
  // columns.
  const auto w = static_cast<std::uint32_t>(std::ceil(s * b.width));
  const auto h = static_cast<std::uint32_t>(std::ceil(s * b.height));
  std::vector<std::uint8_t> out(std::size_t{w} * h, kShown);
  for (std::uint32_t j = 0; j < h; ++j) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The pixel centre, in scaled coordinates local to the bounds.
      const double cx = x + 0.5, cy = j + 0.5;
      for (const Box& hole : holes) {
        // Hole edges are moved to local coordinates (minus the bounds origin) and then scaled, so
        // they compare directly with centres.
        if ((hole.x0 - b.x) * s <= cx && cx < (hole.x1 - b.x) * s && (hole.y0 - b.y) * s <= cy && cy < (hole.y1 - b.y) * s) {
          // In an unflipped layer, scan row j is stored at bitmap row h - 1 - j.
          out[std::size_t{flipped ? j : h - 1 - j} * w + x] = kHole;
          break;
        }
      }
    }
  }
  return out;
}

void expect_bitmap(const CutoutMask& mask, const HostRect& b, bool flipped, double s, const std::vector<Box>& holes) {
  ASSERT_EQ(mask.kind, MaskKind::bitmap);
  const AlphaBitmap& a = mask.alpha;
  ASSERT_EQ(a.width, static_cast<std::uint32_t>(std::ceil(s * b.width)));
  ASSERT_EQ(a.height, static_cast<std::uint32_t>(std::ceil(s * b.height)));
  EXPECT_EQ(a.scale, s);
  // Rows may be padded to the stride, so pixels are read through at(x, row) and never by raw
  // offset.
  EXPECT_EQ(a.stride % 4, 0u);
  EXPECT_GE(a.stride, a.width);
  const auto want = reference_bitmap(b, flipped, s, holes);
  std::size_t wrong = 0;
  for (std::uint32_t row = 0; row < a.height; ++row) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      // Every mismatch is counted, but only the first five are reported, so a broken mask does not
      // flood the log.
      if (a.at(x, row) != want[std::size_t{row} * a.width + x] && wrong++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << row << " is " << int(a.at(x, row));
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The path mask shows exactly the bounds minus the holes, in disjoint boxes: checked at a point
// inside every cell of the grid made by all the edges involved.
void expect_path(const CutoutMask& mask, const HostRect& b, const std::vector<Box>& holes) {
  ASSERT_EQ(mask.kind, MaskKind::path);
  // The edges come from the bounds, the holes and the mask's own boxes. Inside each cell of that
  // grid, every box either covers the whole cell or none of it, so one midpoint per cell decides
  // the cell.
  std::vector<double> xs{b.x, b.x + b.width}, ys{b.y, b.y + b.height};
  for (const Box& h : holes) {
    xs.insert(xs.end(), {h.x0, h.x1});
    ys.insert(ys.end(), {h.y0, h.y1});
  }
  for (const Box& v : mask.visible) {
    // Each visible box must be non-empty and lie within the bounds.
    ASSERT_TRUE(v.x0 < v.x1 && v.y0 < v.y1);
    ASSERT_TRUE(b.x <= v.x0 && v.x1 <= b.x + b.width && b.y <= v.y0 && v.y1 <= b.y + b.height);
    xs.insert(xs.end(), {v.x0, v.x1});
    ys.insert(ys.end(), {v.y0, v.y1});
  }
  for (auto* edges : {&xs, &ys}) {
    std::sort(edges->begin(), edges->end());
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
  }
  std::size_t wrong = 0;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    const double y = (ys[i] + ys[i + 1]) / 2;
    if (y <= b.y || y >= b.y + b.height) continue;
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
      const double x = (xs[k] + xs[k + 1]) / 2;
      if (x <= b.x || x >= b.x + b.width) continue;
      const bool in_hole = std::any_of(holes.begin(), holes.end(), [&](const Box& h) { return inside(h, x, y); });
      // A point outside every hole must be covered exactly once, so the boxes are disjoint and
      // leave no gaps; a point inside a hole must not be covered at all.
      const auto shown = std::count_if(mask.visible.begin(), mask.visible.end(), [&](const Box& v) { return inside(v, x, y); });
      if (shown != (in_hole ? 0 : 1) && wrong++ < 5) ADD_FAILURE() << "point " << x << "," << y << " shown " << shown << " times";
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Identical copies raise the rectangle count past a threshold without changing the shape being
// cut.
std::vector<HostRect> copies(const HostRect& r, std::size_t n) { return std::vector<HostRect>(n, r); }

TEST(CutoutMask, ChoosesItsKind) {
  const HostRect small{0, 0, 64, 48};
  const HostRect far{500, 500, 10, 10};
  const HostRect hole{4, 4, 8, 8};
  struct Case {
    const char* name;
    HostRect bounds;
    double scale;
    bool has_mask;
    Singles singles;
    std::vector<HostRect> paint;
    MaskKind kind;
  };
  // Worked limits: 32768 × 2048.5 rounds up to 2049 rows, or 67,141,632 pixels, which exceeds 2^26
  // and falls back to a path; scale 2 on half the size gives the same size. Five singles plus 8196
  // paint rectangles still give a bitmap, while one more gives a path. A bad scale also gives a
  // path.
  const Case cases[] = {
      {"no holes, no mask", small, 1, false, {}, {}, MaskKind::unchanged},
      {"no holes, a mask", small, 1, true, {}, {}, MaskKind::none},
      {"holes all outside, no mask", small, 1, false, {far}, {far}, MaskKind::unchanged},
      {"holes all outside, a mask", small, 1, true, {far}, copies(far, 200), MaskKind::none},
      {"one single hole", small, 1, false, {HostRect{}, HostRect{}, hole}, {}, MaskKind::path},
      {"128 paint rectangles", small, 2, true, {}, copies(hole, 128), MaskKind::path},
      {"129 paint rectangles", small, 2, true, {}, copies(hole, 129), MaskKind::bitmap},
      {"129 outside but a single hole inside", small, 1, false, {hole}, copies(far, 129), MaskKind::bitmap},
      {"a bitmap over 2^26 pixels", {0, 0, 32768, 2048.5}, 1, false, {}, copies(hole, 129), MaskKind::path},
      {"the same at scale 2", {0, 0, 16384, 1024.25}, 2, false, {}, copies(hole, 129), MaskKind::path},
      {"scale 0", small, 0, false, {}, copies(hole, 129), MaskKind::path},
      {"negative scale", small, -1, false, {}, copies(hole, 129), MaskKind::path},
      {"NaN scale", small, kNaN, false, {}, copies(hole, 129), MaskKind::path},
      {"infinite scale", small, kInf, false, {}, copies(hole, 129), MaskKind::path},
      {"as many holes as the counters allow", small, 1, false, {hole, hole, hole, hole, hole}, copies(hole, 8196),
       MaskKind::bitmap},
      {"one more than the counters allow", small, 1, false, {hole, hole, hole, hole, hole}, copies(hole, 8197),
       MaskKind::path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The middle flag is passed as true here, and the bitmap cases below are checked as a flipped
    // layer to match.
    const CutoutMask mask = apply_cutout_mask({c.bounds, true, c.has_mask}, c.scale, c.singles, c.paint);
    EXPECT_EQ(mask.kind, c.kind);
    const auto holes = reference_holes(c.bounds, c.singles, c.paint);
    if (c.kind == MaskKind::path) expect_path(mask, c.bounds, holes);
    if (c.kind == MaskKind::bitmap) expect_bitmap(mask, c.bounds, true, c.scale, holes);
  }
}

// 32768 × 2048 is exactly 2^26 pixels, the largest size that still gives a bitmap.
TEST(CutoutMask, BitmapOfExactly2To26Pixels) {
  const HostRect bounds{0, 0, 32768, 2048};
  // 129 paint rectangles are enough to ask for a bitmap.
  const std::vector<HostRect> paint = Rects(7).many(129, bounds, 4000);
  const CutoutMask mask = apply_cutout_mask({bounds, false, false}, 1, {}, paint);
  ASSERT_EQ(mask.kind, MaskKind::bitmap);
  EXPECT_EQ(std::uint64_t{mask.alpha.width} * mask.alpha.height, kBitmapPixelsMax);
  // Spot checks: a full comparison of 64 Mi pixels would dwarf every other test.
  const auto holes = reference_holes(bounds, {}, paint);
  for (std::uint32_t row = 0; row < 2048; row += 97) {
    for (std::uint32_t x = 0; x < 32768; x += 89) {
      // The layer is unflipped, so bitmap row r holds scan row 2047 - r, whose centre is 2048 - r
      // - 0.5.
      const double cx = x + 0.5, cy = 2048 - row - 0.5;
      const bool cut = std::any_of(holes.begin(), holes.end(), [&](const Box& h) { return inside(h, cx, cy); });
      ASSERT_EQ(mask.alpha.at(x, row), cut ? kHole : kShown) << x << "," << row;
    }
  }
}

TEST(CutoutMask, BitmapMatchesTheReferenceRasteriser) {
  struct Case {
    const char* name;
    HostRect bounds;
    double scale;
    double max_size;  // of the paint rectangles
    std::size_t count;
  };
  const Case cases[] = {
      {"small holes", {0, 0, 120, 80}, 1, 12, 300},
      {"shifted bounds, scale 1.5", {-3.5, 10.25, 97.75, 61.5}, 1.5, 20, 200},
      {"wide holes: whole-row walks", {0, 0, 150, 90}, 2, 160, 400},
      {"fractional bounds at scale 2", {0.25, 0.75, 63.25, 40.5}, 2, 6, 1000},
  };
  for (const Case& c : cases) {
    for (const bool flipped : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (flipped ? ", flipped" : ", unflipped"));
      // Seeding from the count gives each case its own rectangles, and both flip values see the
      // same ones.
      Rects gen(static_cast<std::uint32_t>(c.count));
      // The two empty entries must be skipped without disturbing the others.
      const Singles singles{gen.around(c.bounds, 30), HostRect{}, gen.around(c.bounds, 30), gen.around(c.bounds, 5),
                            HostRect{}};
      // Every count here is above 128, so each case produces a bitmap.
      const auto paint = gen.many(c.count, c.bounds, c.max_size);
      const CutoutMask mask = apply_cutout_mask({c.bounds, flipped, false}, c.scale, singles, paint);
      expect_bitmap(mask, c.bounds, flipped, c.scale, reference_holes(c.bounds, singles, paint));
    }
  }
}

TEST(CutoutMask, PathMatchesTheReference) {
  const HostRect bounds{-10, 5.5, 200.25, 120};
  // At most 128 paint rectangles plus three singles, so the mask stays a path.
  for (const std::size_t count : {std::size_t{1}, std::size_t{17}, std::size_t{128}}) {
    SCOPED_TRACE(count);
    Rects gen(static_cast<std::uint32_t>(count) + 3);
    const Singles singles{gen.around(bounds, 40), gen.around(bounds, 40), HostRect{}, HostRect{}, gen.around(bounds, 9)};
    const auto paint = gen.many(count, bounds, 50);
    expect_path(apply_cutout_mask({bounds, false, false}, 2, singles, paint), bounds, reference_holes(bounds, singles, paint));
  }
  // The fallback from a bitmap too large keeps every hole.
  const HostRect huge{0, 0, 32768, 4096};
  const auto paint = Rects(11).many(300, huge, 9000);
  expect_path(apply_cutout_mask({huge, true, true}, 1, {}, paint), huge, reference_holes(huge, {}, paint));
}

TEST(CutoutMask, PathBoxesForTouchingAndOverlappingHoles) {
  const HostRect bounds{0, 0, 10, 10};
  struct Case {
    const char* name;
    std::vector<HostRect> paint;
    std::vector<Box> visible;
  };
  // Visible boxes come out in horizontal bands from top to bottom and left to right within each
  // band. For "one hole" {2,2,1,3}: the full band from y 0 to 2, then the pieces left and right of
  // x 2..3 for y 2..5, then the full band from y 5 to 10. Bands with the same gaps merge into one.
  const Case cases[] = {
      {"one hole", {{2, 2, 1, 3}}, {{0, 0, 10, 2}, {0, 2, 2, 5}, {3, 2, 10, 5}, {0, 5, 10, 10}}},
      {"side by side: one gap", {{2, 2, 1, 3}, {3, 2, 2, 3}}, {{0, 0, 10, 2}, {0, 2, 2, 5}, {5, 2, 10, 5}, {0, 5, 10, 10}}},
      {"overlapping: their union",
       {{2, 2, 4, 2}, {4, 3, 4, 4}},
       {{0, 0, 10, 2}, {0, 2, 2, 3}, {6, 2, 10, 3}, {0, 3, 2, 4}, {8, 3, 10, 4}, {0, 4, 4, 7}, {8, 4, 10, 7}, {0, 7, 10, 10}}},
      {"a hole inside another: bands alike merge", {{2, 2, 2, 6}, {2, 4, 2, 2}}, {{0, 0, 10, 2}, {0, 2, 2, 8}, {4, 2, 10, 8}, {0, 8, 10, 10}}},
      {"one on top of the other", {{0, 0, 10, 4}, {0, 4, 10, 6}}, {}},
      {"touching the bounds", {{0, 0, 10, 1}, {9, 0, 1, 10}}, {{0, 1, 9, 10}}},
      {"reaching past the bounds", {{-5, -5, 8, 8}}, {{3, 0, 10, 3}, {0, 3, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CutoutMask mask = apply_cutout_mask({bounds, true, false}, 1, {}, c.paint);
    ASSERT_EQ(mask.kind, MaskKind::path);
    EXPECT_EQ(mask.visible, c.visible);
  }
}

TEST(CutoutMask, PixelsAreCutByTheirCentres) {
  struct Case {
    const char* name;
    double scale;
    // The hole is square: it spans x0..x1 on both axes.
    double x0, x1;  // of the hole, also its rows at y0 = x0, y1 = x1
    std::vector<std::uint32_t> cut;
  };
  // For example, at scale 1.5 the hole 1..3 becomes 1.5..4.5. Centres 1.5, 2.5 and 3.5 fall inside
  // and 4.5 falls outside, so pixels 1, 2 and 3 are cut.
  const Case cases[] = {
      {"centres on both edges: min in, max out", 1, 1.5, 3.5, {1, 2}},
      {"a narrow hole around one centre", 1, 1.4, 1.6, {1}},
      {"a hole between two centres", 1, 1.6, 2.4, {}},
      {"integral edges", 1, 2, 5, {2, 3, 4}},
      {"scale 2: a quarter on a centre", 2, 1.25, 1.75, {2}},
      {"scale 1.5", 1.5, 1, 3, {1, 2, 3}},
      {"to the far edge", 1, 6, 8, {6, 7}},
  };
  const HostRect bounds{0, 0, 8, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 129 copies force a bitmap, so individual pixels can be checked.
    const CutoutMask mask =
        apply_cutout_mask({bounds, true, false}, c.scale, {}, copies({c.x0, c.x0, c.x1 - c.x0, c.x1 - c.x0}, 129));
    ASSERT_EQ(mask.kind, MaskKind::bitmap);
    for (std::uint32_t row = 0; row < mask.alpha.height; ++row) {
      const bool row_cut = std::find(c.cut.begin(), c.cut.end(), row) != c.cut.end();
      for (std::uint32_t x = 0; x < mask.alpha.width; ++x) {
        const bool col_cut = std::find(c.cut.begin(), c.cut.end(), x) != c.cut.end();
        EXPECT_EQ(mask.alpha.at(x, row), row_cut && col_cut ? kHole : kShown) << x << "," << row;
      }
    }
  }
}

TEST(CutoutMask, FlippedAndUnflippedLayersCutTheSameScreenPixels) {
  // A hole over the top quarter of the screen: y from 0 in a flipped layer, from 3/4 of the
  // height in one whose y grows upwards.
  const HostRect bounds{0, 0, 40, 40};
  // With y growing upwards, the top quarter of a 40-unit layer is y 30..40, while a flipped layer
  // starts it at y 0. Both must cut bitmap rows 0 to 9.
  const auto flipped = apply_cutout_mask({bounds, true, false}, 1, {}, copies({5, 0, 10, 10}, 129));
  const auto unflipped = apply_cutout_mask({bounds, false, false}, 1, {}, copies({5, 30, 10, 10}, 129));
  ASSERT_EQ(flipped.kind, MaskKind::bitmap);
  ASSERT_EQ(unflipped.kind, MaskKind::bitmap);
  for (std::uint32_t row = 0; row < 40; ++row) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const std::uint8_t want = row < 10 && x >= 5 && x < 15 ? kHole : kShown;
      ASSERT_EQ(flipped.alpha.at(x, row), want) << x << "," << row;
      ASSERT_EQ(unflipped.alpha.at(x, row), want) << x << "," << row;
    }
  }
}

TEST(CutoutMask, RefusesBadRectangles) {
  const HostRect bounds{0, 0, 64, 64};
  // Empty, negative, NaN, infinite and oversized rectangles, each of which must be dropped.
  const HostRect bad[] = {
      {10, 10, 0, 5},         {10, 10, 5, 0},     {10, 10, -5, 5},        {10, 10, 5, -5},      {kNaN, 10, 5, 5},
      {10, kNaN, 5, 5},       {10, 10, kNaN, 5},  {10, 10, 5, kNaN},      {-kInf, 10, kInf, 5}, {10, 10, kInf, 5},
      {0, 0, 40000, 40000},   {-40000, 0, 80000, 64}, {1e300, 0, 5, 5},   {-1e300, -1e300, 1e300, 1e300},
  };
  const HostRect good{20, 20, 4, 4};
  for (const HostRect& r : bad) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
    // Alone, as a single hole and as paint, it leaves nothing to cut.
    EXPECT_EQ(apply_cutout_mask({bounds, true, true}, 1, {r, r, r, r, r}, copies(r, 3)).kind, MaskKind::none);
    // Beside a good hole, in both kinds, only the good hole is cut.
    std::vector<HostRect> paint = copies(good, 129);
    // Swapping one copy for the bad rectangle keeps the count at 129, so the result is still a
    // bitmap.
    paint[64] = r;
    const auto bitmap = apply_cutout_mask({bounds, true, false}, 1, {r}, paint);
    expect_bitmap(bitmap, bounds, true, 1, {{20, 20, 24, 24}});
    // Two paint rectangles stay under the threshold, so this checks the path kind.
    const auto path = apply_cutout_mask({bounds, true, false}, 1, {r}, std::vector<HostRect>{good, r});
    expect_path(path, bounds, {{20, 20, 24, 24}});
  }
  // Bounds that are not a usable rectangle show no hole.
  for (const HostRect& b : {HostRect{0, 0, 0, 10}, HostRect{kNaN, 0, 10, 10}, HostRect{0, 0, 10, -1}}) {
    EXPECT_EQ(apply_cutout_mask({b, true, true}, 1, {good}, copies(good, 200)).kind, MaskKind::none);
  }
}

}  // namespace
}  // namespace qm::frame::mask
