#include "common/mask.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "contract/stage_placement.h"

namespace qm::frame::mask {
namespace {

// The most holes one mask can be asked for: the stage's content regions, of which its packed form
// carries at most 8,196, plus the single holes. A pixel's coverage counter, and every column
// difference, stays within this many in either direction, which is what lets the sweep count in
// 16 bits. A longer list than this never gets a bitmap.
inline constexpr std::size_t kHolesMax =
    contract::stage::content::kPackedBytesMax / contract::stage::content::kRecordBytes + kSingleHoles;
static_assert(kHolesMax <= INT16_MAX, "the sweep's 16-bit counters must hold every hole at once");
// Pixel columns and rows fit the edge records' 32-bit fields.
static_assert(kBitmapPixelsMax <= UINT32_MAX);

// A row whose edges span at most this many columns per column of the row is updated span by span;
// a busier one is walked whole, column by column, so no row costs more than a walk.
inline constexpr std::uint64_t kSpanWorkPerColumn = 2;

// Whether a rectangle may cut a hole at all: a valid wire rectangle that is not empty.
bool usable(const HostRect& r) { return r.is_valid() && r.width > 0.0 && r.height > 0.0; }

// The part of a usable rectangle inside the bounds, when there is any.
std::optional<Box> cut(const HostRect& r, const Box& bounds) {
  if (!usable(r)) return std::nullopt;
  const Box c{std::max(r.x, bounds.x0), std::max(r.y, bounds.y0), std::min(r.x + r.width, bounds.x1),
              std::min(r.y + r.height, bounds.y1)};
  if (!(c.x0 < c.x1 && c.y0 < c.y1)) return std::nullopt;
  return c;
}

// Bounds minus the union of the holes, as disjoint boxes: the plane is cut into bands at every
// hole's top and bottom, each band shows the gaps between its active holes, and a band that shows
// the same gaps as the one above extends that one's boxes instead of starting new ones.
std::vector<Box> visible_boxes(const Box& bounds, std::span<const Box> holes) {
  std::vector<double> ys;
  ys.reserve(2 * holes.size() + 2);
  ys.push_back(bounds.y0);
  ys.push_back(bounds.y1);
  for (const Box& h : holes) {
    ys.push_back(h.y0);
    ys.push_back(h.y1);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<const Box*> by_top(holes.size());
  for (std::size_t i = 0; i < holes.size(); ++i) by_top[i] = &holes[i];
  std::sort(by_top.begin(), by_top.end(), [](const Box* a, const Box* b) { return a->y0 < b->y0; });

  std::vector<Box> out;
  std::vector<const Box*> active;  // holes across the current band, by left edge
  std::vector<std::pair<double, double>> gaps, open_gaps;
  double open_top = bounds.y0;
  std::size_t next_top = 0;
  const auto flush = [&](double bottom) {
    for (const auto& [x0, x1] : open_gaps) out.push_back(Box{x0, open_top, x1, bottom});
  };
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    const double top = ys[k];
    std::erase_if(active, [top](const Box* h) { return h->y1 <= top; });
    for (; next_top < by_top.size() && by_top[next_top]->y0 <= top; ++next_top) {
      const Box* h = by_top[next_top];
      active.insert(std::upper_bound(active.begin(), active.end(), h,
                                     [](const Box* a, const Box* b) { return a->x0 < b->x0; }),
                    h);
    }
    gaps.clear();
    double x = bounds.x0;
    for (const Box* h : active) {
      if (h->x0 > x) gaps.emplace_back(x, h->x0);
      x = std::max(x, h->x1);
    }
    if (x < bounds.x1) gaps.emplace_back(x, bounds.x1);
    if (k == 0) {
      open_gaps = gaps;
    } else if (gaps != open_gaps) {
      flush(top);
      open_top = top;
      std::swap(open_gaps, gaps);
    }
  }
  flush(bounds.y1);
  return out;
}

// One edge of the sweep: a hole's pixel columns starting (+1) or stopping (-1) on a row.
struct Edge {
  std::uint32_t x0 = 0;
  std::uint32_t x1 = 0;  // exclusive
  std::int16_t delta = 0;
  std::uint32_t next = 0;  // the next edge of the same row; 0 ends the list
};

// The first pixel index whose centre lies at or past `edge` units from the origin.
double centre_index(double edge, double scale) { return std::ceil(edge * scale - 0.5); }

// The bitmap of the holes, or none when it would be too large, its counters could overflow, or
// its memory cannot be had. Scan row j covers layer y from the bounds' minimum y up; it lands on
// bitmap row j in a flipped layer and on row H - 1 - j in one that is not.
std::optional<AlphaBitmap> sweep(const Box& bounds, bool flipped, double scale, std::span<const Box> holes) {
  const double wd = std::ceil(scale * (bounds.x1 - bounds.x0));
  const double hd = std::ceil(scale * (bounds.y1 - bounds.y0));
  if (!(wd >= 1.0 && hd >= 1.0 && wd * hd <= static_cast<double>(kBitmapPixelsMax))) return std::nullopt;
  if (holes.size() > kHolesMax) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(wd);
  const auto height = static_cast<std::uint32_t>(hd);

  AlphaBitmap bitmap;
  std::vector<Edge> edges;
  std::vector<std::uint32_t> heads;
  std::vector<std::int16_t> coverage;    // holes over each column on the current row
  std::vector<std::int16_t> difference;  // a busy row's coverage changes, as differences
  try {
    bitmap.stride = (width + 3u) & ~3u;
    bitmap.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{bitmap.stride} * height);
    edges.reserve(2 * holes.size() + 1);
    heads.assign(std::size_t{height} + 1, 0);
    coverage.assign(width, 0);
    difference.assign(std::size_t{width} + 1, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  bitmap.width = width;
  bitmap.height = height;
  bitmap.scale = scale;

  edges.push_back(Edge{});  // record 0 ends every list
  for (const Box& h : holes) {
    const double x0 = std::max(centre_index(h.x0 - bounds.x0, scale), 0.0);
    const double x1 = std::min(centre_index(h.x1 - bounds.x0, scale), wd);
    const double y0 = std::max(centre_index(h.y0 - bounds.y0, scale), 0.0);
    const double y1 = std::min(centre_index(h.y1 - bounds.y0, scale), hd);
    if (!(x0 < x1 && y0 < y1)) continue;
    const auto c0 = static_cast<std::uint32_t>(x0), c1 = static_cast<std::uint32_t>(x1);
    const auto r0 = static_cast<std::uint32_t>(y0), r1 = static_cast<std::uint32_t>(y1);
    edges.push_back(Edge{c0, c1, 1, heads[r0]});
    heads[r0] = static_cast<std::uint32_t>(edges.size() - 1);
    edges.push_back(Edge{c0, c1, -1, heads[r1]});
    heads[r1] = static_cast<std::uint32_t>(edges.size() - 1);
  }

  const std::uint8_t* previous = nullptr;
  for (std::uint32_t j = 0; j < height; ++j) {
    std::uint8_t* row = bitmap.pixels.get() + std::size_t{flipped ? j : height - 1 - j} * bitmap.stride;
    // Coverage changes only inside the spans of this row's edges: the rest of the row is the row
    // before it.
    if (previous) {
      std::memcpy(row, previous, width);
    } else {
      std::memset(row, kShown, width);
    }
    previous = row;
    std::uint64_t work = 0;
    for (std::uint32_t e = heads[j]; e != 0; e = edges[e].next) work += edges[e].x1 - edges[e].x0;
    if (work == 0) continue;
    std::int16_t* const cov = coverage.data();
    if (work <= kSpanWorkPerColumn * width) {
      for (std::uint32_t e = heads[j]; e != 0; e = edges[e].next) {
        const Edge& edge = edges[e];
        const std::int16_t d = edge.delta;
        for (std::uint32_t x = edge.x0; x < edge.x1; ++x) cov[x] = static_cast<std::int16_t>(cov[x] + d);
      }
      for (std::uint32_t e = heads[j]; e != 0; e = edges[e].next) {
        const Edge& edge = edges[e];
        for (std::uint32_t x = edge.x0; x < edge.x1; ++x) row[x] = cov[x] == 0 ? kShown : kHole;
      }
    } else {
      std::int16_t* const diff = difference.data();
      for (std::uint32_t e = heads[j]; e != 0; e = edges[e].next) {
        const Edge& edge = edges[e];
        diff[edge.x0] = static_cast<std::int16_t>(diff[edge.x0] + edge.delta);
        diff[edge.x1] = static_cast<std::int16_t>(diff[edge.x1] - edge.delta);
      }
      std::int16_t run = 0;
      for (std::uint32_t x = 0; x < width; ++x) {
        run = static_cast<std::int16_t>(run + diff[x]);
        diff[x] = 0;
        cov[x] = static_cast<std::int16_t>(cov[x] + run);
        row[x] = cov[x] == 0 ? kShown : kHole;
      }
      diff[width] = 0;
    }
  }
  return bitmap;
}

}  // namespace

CutoutMask apply_cutout_mask(const MaskLayer& layer, double scale, const std::array<HostRect, kSingleHoles>& single_holes,
                             std::span<const HostRect> paint) {
  CutoutMask mask;
  const HostRect& b = layer.bounds;
  std::vector<Box> holes;
  if (usable(b)) {
    const Box bounds{b.x, b.y, b.x + b.width, b.y + b.height};
    holes.reserve(kSingleHoles + paint.size());
    for (const HostRect& r : single_holes) {
      if (const auto c = cut(r, bounds)) holes.push_back(*c);
    }
    for (const HostRect& r : paint) {
      if (const auto c = cut(r, bounds)) holes.push_back(*c);
    }
    if (!holes.empty()) {
      if (paint.size() > kPathPaintMax) {
        if (auto bitmap = sweep(bounds, layer.flipped, scale, holes)) {
          mask.kind = MaskKind::bitmap;
          mask.alpha = std::move(*bitmap);
          return mask;
        }
      }
      mask.kind = MaskKind::path;
      mask.visible = visible_boxes(bounds, holes);
      return mask;
    }
  }
  mask.kind = layer.has_mask ? MaskKind::none : MaskKind::unchanged;
  return mask;
}

}  // namespace qm::frame::mask
