/*
 * Implements the clip geometry on qm_rect values: usability tests, conversions between shell
 * layout, window content and clip spaces, placement acceptance, and hole building. holes() takes
 * HoleInputs in content coordinates and passes each rectangle through to_clip, which moves it into
 * the clip's space, cuts it to the clip's size and empties what falls outside. clip_mask() then
 * turns the resulting singles and paint rectangles into the platform's cut-out mask. Flip
 * booleans, or Spaces, decide whether y runs down or is mirrored across a rectangle's height.
 */
#include "common/frame_clip.h"

#include <algorithm>
#include <cmath>

namespace qm::frame::clip {

using contract::frame::HostPoint;
using contract::frame::HostRect;

// HostRect's own validity must hold and both sides must be strictly positive; the negation also
// catches NaN, since every comparison with NaN is false.
bool is_empty(const qm_rect& r) { return !(to_host(r).is_valid() && r.width > 0.0 && r.height > 0.0); }

qm_rect intersect(const qm_rect& a, const qm_rect& b) {
  if (is_empty(a) || is_empty(b)) return kEmpty;
  const double x0 = std::max(a.x, b.x);
  const double y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.width, b.x + b.width);
  const double y1 = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that only touch give the empty rectangle; for example, (0,0,10,10) and (10,0,5,5)
  // give x0 = x1 = 10.
  if (!(x0 < x1 && y0 < y1)) return kEmpty;
  return qm_rect{x0, y0, x1 - x0, y1 - y0};
}

bool layout_size(const qm_rect& layout, double* width, double* height) {
  if (width == nullptr || height == nullptr || is_empty(layout)) return false;
  *width = layout.width;
  *height = layout.height;
  return true;
}

HostRect to_host(const qm_rect& r) { return HostRect{r.x, r.y, r.width, r.height}; }

qm_rect layout_to_content(const qm_rect& r, const qm_rect& layout, bool content_flipped) {
  // Unflipped content measures y up from the layout's bottom; for example, layout y 0 and height
  // 500 with a rectangle at y 20, height 30 gives y 450.
  const double y = content_flipped ? layout.y + r.y : layout.y + layout.height - r.y - r.height;
  return qm_rect{layout.x + r.x, y, r.width, r.height};
}

HostPoint layout_point_to_content(double x, double y, const qm_rect& layout, bool content_flipped) {
  return HostPoint{layout.x + x, content_flipped ? layout.y + y : layout.y + layout.height - y};
}

bool inside_layout(const qm_rect& frame, const qm_rect& layout) {
  const auto positive = [](const qm_rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0.0 && r.height > 0.0;
  };
  if (!positive(frame) || !positive(layout)) return false;
  // Minimum edges are exact; only the far edges get kFarEdgeSlack.
  return frame.x >= layout.x && frame.y >= layout.y &&
         frame.x + frame.width <= layout.x + layout.width + kFarEdgeSlack &&
         frame.y + frame.height <= layout.y + layout.height + kFarEdgeSlack;
}

bool placement_usable(const qm_placement& p, double device_scale) {
  for (const double v :
       {p.x, p.y, p.width, p.height, p.viewport_width, p.viewport_height, p.scale, p.offset_x, p.offset_y}) {
    if (!std::isfinite(v)) return false;
  }
  const auto side = [](double v) { return v >= 1.0 && v <= contract::frame::kSizeLimit; };
  if (!side(p.viewport_width) || !side(p.viewport_height) || !(p.scale >= kMinScale && p.scale <= kMaxScale) ||
      !(device_scale > 0.0)) {
    return false;
  }
  // The view's device pixels; for example, a 1280 x 800 viewport at scale 2 and device scale 2
  // gives 5120 x 3200, which is then tested against the side and area limits.
  const double width = p.viewport_width * p.scale * device_scale;
  const double height = p.viewport_height * p.scale * device_scale;
  return width <= QM_FRAME_VIEW_LIMIT && height <= QM_FRAME_VIEW_LIMIT && width * height <= QM_FRAME_VIEW_AREA_LIMIT;
}

qm_rect viewport_frame(const qm_placement& p, bool clip_flipped) {
  const double s = p.scale;
  const double w = p.viewport_width * s;
  const double h = p.viewport_height * s;
  // The offset shifts the viewport up and left by offset * scale, so the offset point meets the
  // clip's origin. For example, offset_y 100 at scale 0.5, flipped, gives y -50; unflipped, y is
  // mirrored from the placement's height.
  const double y = clip_flipped ? -p.offset_y * s : p.height - h + p.offset_y * s;
  return qm_rect{-p.offset_x * s, y, w, h};
}

qm_rect page_to_clip(const qm_rect& page_rect, const qm_rect& viewport, double zoom, bool clip_flipped) {
  // Unflipped, the zoomed bottom edge of the page rectangle is measured down from the viewport's
  // top.
  const double y = clip_flipped ? viewport.y + page_rect.y * zoom
                                : viewport.y + viewport.height - (page_rect.y + page_rect.height) * zoom;
  return qm_rect{viewport.x + page_rect.x * zoom, y, page_rect.width * zoom, page_rect.height * zoom};
}

bool overlaps(const qm_rect& a, const qm_rect& b) {
  for (const double v : {a.x, a.y, a.width, a.height, b.x, b.y, b.width, b.height}) {
    if (!std::isfinite(v)) return false;
  }
  // Strict comparisons, so rectangles that share only an edge do not overlap.
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width &&
         a.y < b.y + b.height && b.y < a.y + a.height;
}

qm_rect to_clip(const qm_rect& r, const qm_rect& frame, const Spaces& spaces) {
  if (is_empty(r)) return kEmpty;
  const double x = r.x - frame.x;
  // When both spaces run the same way, y only shifts; otherwise it mirrors across the frame's
  // height.
  const double y =
      spaces.content_flipped == spaces.clip_flipped ? r.y - frame.y : frame.y + frame.height - r.y - r.height;
  return intersect(qm_rect{x, y, r.width, r.height}, qm_rect{0, 0, frame.width, frame.height});
}

std::vector<qm_rect> to_clip(std::span<const qm_rect> rects, const qm_rect& frame, const Spaces& spaces) {
  std::vector<qm_rect> out;
  out.reserve(rects.size());
  for (const qm_rect& r : rects) {
    const qm_rect local = to_clip(r, frame, spaces);
    // Rectangles wholly outside the clip become empty and are left out, so the list can be shorter
    // than its input.
    if (!is_empty(local)) out.push_back(local);
  }
  return out;
}

HostPoint point_to_clip(double x, double y, const qm_rect& frame, const Spaces& spaces) {
  return HostPoint{x - frame.x,
                   spaces.content_flipped == spaces.clip_flipped ? y - frame.y : frame.y + frame.height - y};
}

bool contains(const qm_rect& r, double x, double y) {
  // Half-open, so a point on the edge shared by two adjacent rectangles lies in only one of them.
  return !is_empty(r) && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool clears_card(const qm_rect& card) {
  // For example, (5,5,0,40) clears the card, while (5,5,-1,40) or any NaN does not.
  return std::isfinite(card.x) && std::isfinite(card.y) && std::isfinite(card.width) && std::isfinite(card.height) &&
         card.width >= 0.0 && card.height >= 0.0 && (card.width == 0.0 || card.height == 0.0);
}

int hand_clip_answer(const qm_rect& layout, const qm_rect& frame, double x, double y, bool content_flipped) {
  if (is_empty(layout) || is_empty(frame)) return 0;
  // The point is in layout coordinates with the layout at its origin, hence the range [0, width) x
  // [0, height).
  if (!(x >= 0 && x < layout.width && y >= 0 && y < layout.height)) return 0;
  const HostPoint p = layout_point_to_content(x, y, layout, content_flipped);
  // The frame is in content coordinates, so the point is converted before it is tested.
  return contains(frame, p.x, p.y) ? 2 : 1;
}

bool Holes::passes_click(double x, double y) const {
  // The hole list is rebuilt on each call; a point inside any hole passes.
  for (const qm_rect& r : hit_holes()) {
    if (contains(r, x, y)) return true;
  }
  return false;
}

std::vector<qm_rect> Holes::hit_holes() const {
  std::vector<qm_rect> out;
  for (const qm_rect& r : {shell, image, back, mode}) {
    if (!is_empty(r)) out.push_back(r);
  }
  // Content rectangles were already stripped of empties by the list form of to_clip.
  if (content) out.insert(out.end(), content->begin(), content->end());
  return out;
}

Holes holes(const HoleInputs& in) {
  Holes out;
  // The shell hole comes from the layer controls while the stage shows, or else from the card when
  // the clip is visible and the card is not empty; otherwise it stays empty.
  qm_rect source = kEmpty;
  if (in.stage_visible) {
    source = in.layer_controls;
  } else if (in.clip_visible && !is_empty(in.card)) {
    source = layout_to_content(in.card, in.layout, in.spaces.content_flipped);
  }
  out.shell = to_clip(source, in.frame, in.spaces);
  // Stage holes are set only while the stage is visible; otherwise content stays unset and
  // hit_holes adds nothing from it.
  if (in.stage_visible) {
    out.image = to_clip(in.image_frame, in.frame, in.spaces);
    out.back = to_clip(in.back_control, in.frame, in.spaces);
    out.mode = to_clip(in.mode_controls, in.frame, in.spaces);
    out.content = to_clip(in.hit, in.frame, in.spaces);
    out.paint = to_clip(in.paint, in.frame, in.spaces);
  }
  // The catalogue ghost is cut into the drawing but never takes clicks.
  out.singles = {out.shell, to_clip(in.catalogue_ghost, in.frame, in.spaces), out.image, out.back, out.mode};
  return out;
}

mask::CutoutMask clip_mask(const Holes& holes, const qm_rect& size, bool clip_flipped, bool has_mask, double scale) {
  std::array<HostRect, mask::kSingleHoles> singles;
  // Only the size's width and height are used: the mask layer starts at the origin.
  for (std::size_t i = 0; i < singles.size(); ++i) singles[i] = to_host(holes.singles[i]);
  std::vector<HostRect> paint;
  paint.reserve(holes.paint.size());
  for (const qm_rect& r : holes.paint) paint.push_back(to_host(r));
  const mask::MaskLayer layer{HostRect{0, 0, size.width, size.height}, clip_flipped, has_mask};
  return mask::apply_cutout_mask(layer, scale, singles, paint);
}

}  // namespace qm::frame::clip
