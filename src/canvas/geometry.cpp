/*
 * Turns island drawings into coloured triangle vertices appended to a Batch, with text drawings
 * recorded as text runs instead, and tests whether a point touches a drawing. A pencil path
 * becomes one band for each segment of non-zero length and one disk at every point. A rectangle
 * becomes four edge blocks, or a single block when either side is kBlockSide or less. vertex_count
 * must count exactly what drawing appends, so a caller can reserve space before filling. The
 * selection overlay divides its screen-point sizes by the camera scale, and hit works in
 * island-local coordinates.
 */
#include "canvas/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "canvas/transform.h"

namespace qm::canvas::geometry {

namespace {

using contract::frame::HostPoint;

// Triangles of a disk: segments of 45°.
constexpr int kDiskSegments = 8;
// Each disk segment is one triangle of three vertices, so a disk appends 24 vertices, the count
// that vertex_count charges for each pencil point.
constexpr std::size_t kDiskVertices = 3 * kDiskSegments;
// A rectangle this thin or thinner is one filled block: its outline would overlap itself.
constexpr double kBlockSide = 3.0;
// Selection overlay, in screen points.
constexpr double kOutlineGap = 2.0;
// The outline is 2 × 0.5 = 1 screen point wide, and each 5-point period draws a 3-point dash
// followed by a 2-point gap.
constexpr double kOutlineHalfWidth = 0.5;
constexpr double kDashPeriod = 5.0;
constexpr double kDashShare = 0.6;
// More dashes than this on one edge only cost vertices: the period grows instead.
constexpr double kDashesPerEdgeMax = 1024.0;
// Handles are squares of side 2 × 3.5 = 7 points, centred 10 points beyond each bounds corner on
// both axes.
constexpr double kPointMarkerRadius = 4.5;
constexpr double kHandleHalf = 3.5;
constexpr double kHandleOffset = 10.0;

// The unit circle at k·45°, k = 0..8 (angle 0 along +x, 90° along +y).
const std::array<HostPoint, kDiskSegments + 1>& circle() {
  // Built once on first use; the ninth point repeats angle 0 at 360°, so segment k can always read
  // p[k] and p[k + 1] without wrapping the index.
  static const auto points = [] {
    std::array<HostPoint, kDiskSegments + 1> p{};
    for (int k = 0; k <= kDiskSegments; ++k) {
      const double a = k * std::numbers::pi / 4.0;
      p[static_cast<std::size_t>(k)] = {std::cos(a), std::sin(a)};
    }
    return p;
  }();
  return points;
}

void put(Batch& batch, Rgba c, double x, double y) {
  batch.vertices.push_back({static_cast<float>(x), static_cast<float>(y), c});
}

void triangle(Batch& batch, Rgba c, HostPoint a, HostPoint b, HostPoint d) {
  put(batch, c, a.x, a.y);
  put(batch, c, b.x, b.y);
  put(batch, c, d.x, d.y);
}

// An axis-aligned rectangle as two triangles.
void block(Batch& batch, Rgba c, double x0, double y0, double x1, double y1) {
  // Both triangles share the diagonal (x0, y0)–(x1, y1) and together append 6 vertices.
  triangle(batch, c, {x0, y0}, {x1, y0}, {x1, y1});
  triangle(batch, c, {x0, y0}, {x1, y1}, {x0, y1});
}

// A quad of half-width `half` around the piece a→b, whose direction is the unit vector `dir`.
void band(Batch& batch, Rgba c, HostPoint a, HostPoint b, HostPoint dir, double half) {
  // n is the left normal scaled to `half`. For dir (1, 0) and half 1.5, n is (0, 1.5), and the
  // quad spans y ± 1.5 around the piece. The ends are cut square.
  const HostPoint n{-dir.y * half, dir.x * half};
  triangle(batch, c, {a.x + n.x, a.y + n.y}, {a.x - n.x, a.y - n.y}, {b.x + n.x, b.y + n.y});
  triangle(batch, c, {a.x - n.x, a.y - n.y}, {b.x - n.x, b.y - n.y}, {b.x + n.x, b.y + n.y});
}

// Returns none for empty input, for any character that is not a hex digit, or for a value above 32
// bits. For example, "ff8000" gives 0xFF8000.
std::optional<std::uint32_t> hex_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    int v = 0;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    n = n * 16 + static_cast<std::uint64_t>(v);
    // Checked after every digit, so n is at most 2^32 − 1 before it is shifted, and n × 16 + 15
    // cannot overflow 64 bits.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Projects p onto a→b and clamps t to [0, 1], so a point past either end is measured to that
// endpoint. For a (0, 0), b (10, 0) and p (15, 3), t is 1.5, clamped to 1, giving hypot(5, 3) ≈
// 5.83. A zero-length segment measures to a.
double distance_to_segment(double px, double py, HostPoint a, HostPoint b) {
  const double ex = b.x - a.x;
  const double ey = b.y - a.y;
  const double length2 = ex * ex + ey * ey;
  if (length2 == 0.0) return std::hypot(px - a.x, py - a.y);
  const double t = std::clamp(((px - a.x) * ex + (py - a.y) * ey) / length2, 0.0, 1.0);
  return std::hypot(px - (a.x + t * ex), py - (a.y + t * ey));
}

// Length of a pencil segment; a segment of length 0 draws nothing but its end disks.
double segment_length(HostPoint a, HostPoint b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

// One edge of the selection outline, dashed from its start.
void dashed_edge(Batch& batch, HostPoint from, HostPoint to, double scale) {
  const double length = std::hypot(to.x - from.x, to.y - from.y);
  // Also returns on NaN, because the comparison is false for it.
  if (!(length > 0.0)) return;
  const HostPoint dir{(to.x - from.x) / length, (to.y - from.y) / length};
  // The period is 5 screen points in world units, but never shorter than length/1024. At scale 2
  // and length 100, the period is max(2.5, 0.098) = 2.5, giving 40 dashes of 1.5 each.
  const double period = std::max(kDashPeriod / scale, length / kDashesPerEdgeMax);
  const double dashes = std::ceil(length / period);
  for (double i = 0; i < dashes; ++i) {
    const double a = i * period;
    // The last dash is clipped at the edge's end so it does not run past the corner.
    const double e = std::min(a + kDashShare * period, length);
    band(batch, kSelectionBlue, {from.x + dir.x * a, from.y + dir.y * a}, {from.x + dir.x * e, from.y + dir.y * e},
         dir, kOutlineHalfWidth / scale);
  }
}

}  // namespace

// Counts the capacity of both vectors. A run's text adds its capacity plus one only when that
// capacity exceeds a default-constructed string's; otherwise it adds nothing beyond the TextRun
// itself.
std::size_t Batch::bytes_held() const {
  std::size_t bytes = vertices.capacity() * sizeof(Vertex) + text_runs.capacity() * sizeof(text::TextRun);
  for (const text::TextRun& run : text_runs) {
    if (run.text.capacity() > std::string().capacity()) bytes += run.text.capacity() + 1;
  }
  return bytes;
}

Rgba paint(const std::optional<std::string>& colour) {
  // Anything not starting with '#' falls back to the default, including a missing or empty colour.
  if (!colour || colour->empty() || colour->front() != '#') return kDrawingDefault;
  const auto n = hex_number(std::string_view(*colour).substr(1));
  if (!n) return kDrawingDefault;
  const auto channel = [](std::uint32_t v) { return static_cast<float>(static_cast<double>(v & 255U) / 255.0); };
  // Only the low three bytes are used, and alpha is always 1. "#ff8000" gives red 1.0, green
  // 128/255 ≈ 0.502 and blue 0; with eight digits, the top byte is ignored.
  return {channel(*n >> 16), channel(*n >> 8), channel(*n), 1.0F};
}

// A fan of 8 triangles around the centre with rim vertices 45° apart. The octagon is inscribed, so
// its straight edges fall just inside `radius`.
void disk(Rgba colour, Batch& batch, double cx, double cy, double radius) {
  const auto& c = circle();
  for (std::size_t k = 0; k < kDiskSegments; ++k) {
    triangle(batch, colour, {cx, cy}, {cx + c[k].x * radius, cy + c[k].y * radius},
             {cx + c[k + 1].x * radius, cy + c[k + 1].y * radius});
  }
}

std::size_t vertex_count(const IslandDrawing& d) {
  if (const auto* p = std::get_if<IslandDrawing::Pencil>(&d.shape)) {
    std::size_t n = kDiskVertices * p->points.size();
    for (std::size_t i = 1; i < p->points.size(); ++i) {
      // Zero-length segments are skipped here exactly as drawing skips them, so the two counts
      // stay equal.
      if (segment_length(p->points[i - 1], p->points[i]) != 0.0) n += 6;
    }
    return n;
  }
  if (const auto* r = std::get_if<IslandDrawing::Rectangle>(&d.shape)) {
    return r->width > kBlockSide && r->height > kBlockSide ? 24 : 6;
  }
  return 0;
}

void drawing(const IslandDrawing& d, Batch& batch, double ox, double oy) {
  if (const auto* p = std::get_if<IslandDrawing::Pencil>(&d.shape)) {
    const Rgba c = paint(p->color);
    for (std::size_t i = 1; i < p->points.size(); ++i) {
      const HostPoint a{ox + p->points[i - 1].x, oy + p->points[i - 1].y};
      const HostPoint b{ox + p->points[i].x, oy + p->points[i].y};
      const double length = segment_length(p->points[i - 1], p->points[i]);
      if (length == 0.0) continue;
      band(batch, c, a, b, {(b.x - a.x) / length, (b.y - a.y) / length}, kHalfLine);
    }
    // The disks come after the bands and have the bands' half-width, so they round every joint and
    // both ends. A single-point path draws only its disk.
    for (const HostPoint& point : p->points) disk(c, batch, ox + point.x, oy + point.y, kHalfLine);
    return;
  }
  if (const auto* r = std::get_if<IslandDrawing::Rectangle>(&d.shape)) {
    const Rgba c = paint(r->color);
    const double x = ox + r->x;
    const double y = oy + r->y;
    const double x1 = x + r->width;
    const double y1 = y + r->height;
    const double h = kHalfLine;
    // Example: width 2 and height 10 fails the test on width, so one block from x − 1.5 to x1 +
    // 1.5 is drawn.
    if (r->width > kBlockSide && r->height > kBlockSide) {
      block(batch, c, x - h, y - h, x1 + h, y + h);    // top
      block(batch, c, x - h, y1 - h, x1 + h, y1 + h);  // bottom
      // The left and right blocks run only from y + h to y1 − h, so they do not cover the corners
      // the top and bottom blocks already fill.
      block(batch, c, x - h, y + h, x + h, y1 - h);    // left
      block(batch, c, x1 - h, y + h, x1 + h, y1 - h);  // right
    } else {
      block(batch, c, x - h, y - h, x1 + h, y1 + h);
    }
    return;
  }
  const auto& t = std::get<IslandDrawing::Text>(d.shape);
  // A text containing a NUL byte appends nothing.
  if (t.text.find('\0') != std::string::npos) return;
  // The run stores the batch's vertex count at this moment, marking where it falls among the
  // triangles.
  batch.text_runs.push_back({t.text, batch.vertices.size(), ox + t.x, oy + t.y,
                             t.font_size.value_or(transform::kDefaultFontSize)});
}

// Appended in order: four dashed edges clockwise from the top-left, each starting its own dash
// pattern, 2 points outside the bounds; then a marker at every pencil point; then the four
// handles. Without bounds, only the markers can appear.
void selection(const IslandDrawing& d, Batch& batch, double ox, double oy, double scale) {
  const auto b = transform::bounds(d);
  if (b) {
    const double gap = kOutlineGap / scale;
    const double left = ox + b->x - gap;
    const double top = oy + b->y - gap;
    const double right = ox + b->x + b->width + gap;
    const double bottom = oy + b->y + b->height + gap;
    dashed_edge(batch, {left, top}, {right, top}, scale);
    dashed_edge(batch, {right, top}, {right, bottom}, scale);
    dashed_edge(batch, {right, bottom}, {left, bottom}, scale);
    dashed_edge(batch, {left, bottom}, {left, top}, scale);
  }
  if (const auto* p = std::get_if<IslandDrawing::Pencil>(&d.shape)) {
    for (const HostPoint& point : p->points) {
      disk(kSelectionBlue, batch, ox + point.x, oy + point.y, kPointMarkerRadius / scale);
    }
  }
  if (b) {
    const double off = kHandleOffset / scale;
    const double half = kHandleHalf / scale;
    const HostPoint centres[] = {{b->x - off, b->y - off},
                                 {b->x + b->width + off, b->y - off},
                                 {b->x + b->width + off, b->y + b->height + off},
                                 {b->x - off, b->y + b->height + off}};
    for (const HostPoint& c : centres) {
      block(batch, kSelectionBlue, ox + c.x - half, oy + c.y - half, ox + c.x + half, oy + c.y + half);
    }
  }
}

// A pencil hit needs a segment within tolerance, so a one-point path never hits. A rectangle hits
// only near its outline: for the rectangle (0, 0, 100, 50), the point (50, 25) at tolerance 4 is
// 25 from the nearest edge and misses. Text, the remaining shape, hits anywhere in its bounds
// widened by the tolerance.
bool hit(const IslandDrawing& d, double x, double y, double tolerance) {
  if (const auto* p = std::get_if<IslandDrawing::Pencil>(&d.shape)) {
    for (std::size_t i = 1; i < p->points.size(); ++i) {
      if (distance_to_segment(x, y, p->points[i - 1], p->points[i]) <= tolerance) return true;
    }
    return false;
  }
  if (const auto* r = std::get_if<IslandDrawing::Rectangle>(&d.shape)) {
    const HostPoint corners[] = {
        {r->x, r->y}, {r->x + r->width, r->y}, {r->x + r->width, r->y + r->height}, {r->x, r->y + r->height}};
    for (std::size_t i = 0; i < 4; ++i) {
      if (distance_to_segment(x, y, corners[i], corners[(i + 1) % 4]) <= tolerance) return true;
    }
    return false;
  }
  const auto b = transform::bounds(d);
  return b && b->x - tolerance <= x && x <= b->x + b->width + tolerance && b->y - tolerance <= y &&
         y <= b->y + b->height + tolerance;
}

}  // namespace qm::canvas::geometry
