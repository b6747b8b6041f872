#include "canvas/transform.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "qm/canvas_text.h"

namespace qm::canvas::transform {

namespace {

using contract::frame::HostPoint;

// The wire's coordinate range, which every edited copy keeps.
constexpr double kRange = contract::frame::kCoordinateLimit;
// Font sizes a text may take.
constexpr double kFontMin = contract::stage::kFontSizeMin;
constexpr double kFontMax = contract::stage::kFontSizeMax;

// min(max(v, lo), hi): never undefined, even for lo > hi, and NaN stays NaN.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

double font_size_of(const IslandDrawing::Text& t) { return t.font_size.value_or(kDefaultFontSize); }

// One axis of a non-proportional resize: the new start and extent. `moves_end` is true when the
// grabbed corner moves this axis's end (the right or bottom edge), whose extent stops at `limit`;
// otherwise it moves the start and the end stays put.
struct Axis {
  double start;
  double extent;
};

Axis resize_axis(double start, double extent, double delta, bool moves_end, double limit) {
  if (delta == 0.0 || extent == 0.0) return {start, extent};
  const double smallest = std::min(extent, 1.0);
  if (moves_end) return {start, std::min(std::max(extent + delta, smallest), limit)};
  const double far = start + extent;
  const double moved = std::min(std::max({extent - delta, smallest, far - kRange}), std::min(far + kRange, kRange));
  return {far - moved, moved};
}

// How far along the diagonal from the opposite corner to the grabbed one the pointer moved: 1 is
// no change.
struct Diagonal {
  double sx;
  double sy;
  double t;
};

Diagonal diagonal(const Bounds& b, Corner corner, double dx, double dy) {
  const double sx = is_right(corner) ? b.width : -b.width;
  const double sy = is_bottom(corner) ? b.height : -b.height;
  const double t = (dx * sx + dy * sy) / std::max(sx * sx + sy * sy, 1.0) + 1.0;
  return {sx, sy, t};
}

IslandDrawing resize_text(const IslandDrawing::Text& text, const Bounds& b, Corner corner, double dx, double dy) {
  const double t = diagonal(b, corner, dx, dy).t;
  const double s = font_size_of(text);
  const double scaled = round2(clamp(t * s, kFontMin, kFontMax));
  IslandDrawing::Text out = text;
  if (scaled == s) return IslandDrawing{out};
  const double ax = is_right(corner) ? b.x : b.x + b.width;
  const double ay = is_bottom(corner) ? b.y : b.y + b.height;
  out.x = round2(clamp(ax + (text.x - ax) * scaled / s, -kRange, kRange));
  out.y = round2(clamp(ay + (text.y - ay) * scaled / s, -kRange, kRange));
  out.font_size = scaled;
  return IslandDrawing{out};
}

// The new box of a rectangle or pencil path.
Bounds resized_box(const Bounds& b, Corner corner, bool proportional, double dx, double dy, bool pencil) {
  const double limit_x = pencil ? kRange - b.x : kRange;
  const double limit_y = pencil ? kRange - b.y : kRange;
  if (!proportional || b.width == 0.0 || b.height == 0.0) {
    const Axis x = resize_axis(b.x, b.width, dx, is_right(corner), limit_x);
    const Axis y = resize_axis(b.y, b.height, dy, is_bottom(corner), limit_y);
    return {x.start, y.start, x.extent, y.extent};
  }
  const Diagonal d = diagonal(b, corner, dx, dy);
  const double dxp = d.sx * (d.t - 1.0);
  const double dyp = d.sy * (d.t - 1.0);
  const double wx = dxp == 0.0 ? b.width : resize_axis(b.x, b.width, dxp, is_right(corner), limit_x).extent;
  const double hy = dyp == 0.0 ? b.height : resize_axis(b.y, b.height, dyp, is_bottom(corner), limit_y).extent;
  // Growing: the tighter limit wins; shrinking: the minimum sizes win.
  const double k = d.t >= 1.0 ? std::min(wx / b.width, hy / b.height) : std::max(wx / b.width, hy / b.height);
  const double w = b.width * k;
  const double h = b.height * k;
  const double x = is_right(corner) ? b.x : b.x + b.width - w;
  const double y = is_bottom(corner) ? b.y : b.y + b.height - h;
  return {x, y, w, h};
}

// Maps one pencil coordinate from the old extent to the new one.
double rescale(double v, double old_start, double old_extent, double start, double extent, bool rounded) {
  const double moved = start + (v - old_start) * extent / old_extent;
  return clamp(rounded ? round2(moved) : moved, -kRange, kRange);
}

IslandDrawing resize_pencil(const IslandDrawing::Pencil& pencil, const Bounds& b, const Bounds& n, bool proportional) {
  IslandDrawing::Pencil out = pencil;
  const bool move_x = b.width != 0.0 && n.width != b.width;
  const bool move_y = b.height != 0.0 && n.height != b.height;
  // A proportional drag keeps exact ratios; so does a side squeezed below one unit, where two
  // decimals would flatten it.
  const bool round_x = !proportional && n.width >= 1.0;
  const bool round_y = !proportional && n.height >= 1.0;
  for (HostPoint& p : out.points) {
    if (move_x) p.x = rescale(p.x, b.x, b.width, n.x, n.width, round_x);
    if (move_y) p.y = rescale(p.y, b.y, b.height, n.y, n.height, round_y);
  }
  return IslandDrawing{out};
}

}  // namespace

double round2(double v) { return std::floor(v * 100.0 + 0.5) / 100.0; }

std::optional<Bounds> measure_text(std::string_view text, double font_size) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  double width = 0.0;
  double height = 0.0;
  if (!qm_canvas_measure_text(terminated.c_str(), &width, &height, font_size)) return std::nullopt;
  return Bounds{0.0, 0.0, width, height};
}

std::optional<Bounds> bounds(const IslandDrawing& drawing) {
  if (const auto* p = std::get_if<IslandDrawing::Pencil>(&drawing.shape)) {
    if (p->points.empty()) return std::nullopt;
    Bounds b{p->points.front().x, p->points.front().y, 0.0, 0.0};
    double max_x = b.x;
    double max_y = b.y;
    for (const HostPoint& point : p->points) {
      b.x = std::min(b.x, point.x);
      b.y = std::min(b.y, point.y);
      max_x = std::max(max_x, point.x);
      max_y = std::max(max_y, point.y);
    }
    b.width = max_x - b.x;
    b.height = max_y - b.y;
    return b;
  }
  if (const auto* r = std::get_if<IslandDrawing::Rectangle>(&drawing.shape)) {
    return Bounds{r->x, r->y, r->width, r->height};
  }
  const auto& t = std::get<IslandDrawing::Text>(drawing.shape);
  auto size = measure_text(t.text, font_size_of(t));
  if (!size) return std::nullopt;
  size->x = t.x;
  size->y = t.y;
  return size;
}

IslandDrawing move_drawing(const IslandDrawing& drawing, double dx, double dy) {
  IslandDrawing out = drawing;
  if (auto* r = std::get_if<IslandDrawing::Rectangle>(&out.shape)) {
    r->x = clamp(r->x + dx, -kRange, kRange);
    r->y = clamp(r->y + dy, -kRange, kRange);
  } else if (auto* t = std::get_if<IslandDrawing::Text>(&out.shape)) {
    t->x = clamp(t->x + dx, -kRange, kRange);
    t->y = clamp(t->y + dy, -kRange, kRange);
  } else if (auto* p = std::get_if<IslandDrawing::Pencil>(&out.shape); p && !p->points.empty()) {
    const Bounds b = *bounds(drawing);
    const double mx = clamp(dx, -kRange - b.x, kRange - (b.x + b.width));
    const double my = clamp(dy, -kRange - b.y, kRange - (b.y + b.height));
    for (HostPoint& point : p->points) {
      point.x += mx;
      point.y += my;
    }
  }
  return out;
}

IslandDrawing resize(const IslandDrawing& drawing, Corner corner, bool proportional, double dx, double dy) {
  if (dx == 0.0 && dy == 0.0) return drawing;
  const auto b = bounds(drawing);
  if (!b) return drawing;
  if (const auto* t = std::get_if<IslandDrawing::Text>(&drawing.shape)) return resize_text(*t, *b, corner, dx, dy);
  if (const auto* r = std::get_if<IslandDrawing::Rectangle>(&drawing.shape)) {
    const Bounds n = resized_box(*b, corner, proportional, dx, dy, false);
    IslandDrawing::Rectangle out = *r;
    out.x = n.x;
    out.y = n.y;
    out.width = n.width;
    out.height = n.height;
    return IslandDrawing{out};
  }
  const auto& p = std::get<IslandDrawing::Pencil>(drawing.shape);
  return resize_pencil(p, *b, resized_box(*b, corner, proportional, dx, dy, true), proportional);
}

}  // namespace qm::canvas::transform
