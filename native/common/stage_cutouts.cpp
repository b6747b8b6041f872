/*
 * Computes the drawing stage view's geometry from a placement. stage_frame decides where the
 * canvas lies, and its frame feeds cutouts, which turns controls and content regions into content
 * view rectangles. The other functions read those cut-outs: canvas_mask moves them into the
 * canvas's own space for its mask, while in_shell_controls, passes_to_shell, input_holes and
 * drop_point decide which clicks the canvas leaves to the shell. Nothing is kept between calls.
 */
#include "common/stage_cutouts.h"

#include <cmath>

#include "common/frame_clip.h"

namespace qm::stage::view {

namespace clip = qm::frame::clip;
using contract::frame::HostPoint;
using contract::frame::HostRect;

namespace {

bool same(const qm_rect& a, const qm_rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool same(const std::vector<qm_rect>& a, const std::vector<qm_rect>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool finite(const qm_rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

// Both control arrays have the same fixed size, so they are compared pair by pair; the paint and
// hit lists must also match in length and order.
bool Cutouts::operator==(const Cutouts& other) const {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (!same(controls[i], other.controls[i])) return false;
  }
  return same(paint, other.paint) && same(hit, other.hit);
}

std::optional<qm_rect> stage_frame(const qm_rect& bounds, const qm_rect& layout, bool content_flipped) {
  if (!finite(bounds) || !finite(layout) || clip::is_empty(layout)) return std::nullopt;
  // The negated test refuses a zero or negative width or height.
  if (!(bounds.width > 0.0 && bounds.height > 0.0)) return std::nullopt;
  const qm_rect f = clip::layout_to_content(bounds, layout, content_flipped);
  // Unlike a frame, the stage gets no slack: its edges may touch the layout's, never pass them.
  const bool inside = f.x >= layout.x && f.y >= layout.y && f.x + f.width <= layout.x + layout.width &&
                      f.y + f.height <= layout.y + layout.height;
  // With a layout of {0, 0, 100, 100}, a converted frame at x 20 and width 80 ends at 100 and is
  // accepted; width 80.5 is refused.
  if (!inside) return std::nullopt;
  return f;
}

Cutouts cutouts(const qm_rect& frame, const qm_rect& layout, bool content_flipped,
                std::span<const qm_stage_region> regions, const Controls& controls) {
  Cutouts out;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const qm_rect r = clip::layout_to_content(controls[i], layout, content_flipped);
    // Storing the exact empty rectangle for a control that converts to nothing keeps equality
    // exact and lets the later tests skip it.
    out.controls[i] = clip::is_empty(r) ? clip::kEmpty : r;
  }
  out.paint.reserve(regions.size());
  for (const qm_stage_region& region : regions) {
    const qm_rect r = clip::intersect(
        clip::layout_to_content(qm_rect{region.x, region.y, region.width, region.height}, layout, content_flipped),
        frame);
    // A region wholly outside the frame is dropped from both lists, so hit stays a subset of paint
    // in the regions' order.
    if (clip::is_empty(r)) continue;
    out.paint.push_back(r);
    if (region.interactive) out.hit.push_back(r);
  }
  return out;
}

mask::CutoutMask canvas_mask(const Cutouts& cut, const qm_rect& frame, bool content_flipped, bool has_mask,
                             double scale) {
  // Cut-outs are in content view coordinates; the canvas's own space runs y downwards from its
  // top-left corner, whatever the content view does.
  const clip::Spaces spaces{content_flipped, true};
  std::array<HostRect, mask::kSingleHoles> singles;
  // Each control goes from content view coordinates into the canvas's clip space, then into host
  // geometry, keeping the order the mask takes its single holes in.
  for (std::size_t i = 0; i < singles.size(); ++i) singles[i] = clip::to_host(clip::to_clip(cut.controls[i], frame, spaces));
  std::vector<HostRect> paint;
  paint.reserve(cut.paint.size());
  for (const qm_rect& r : clip::to_clip(cut.paint, frame, spaces)) paint.push_back(clip::to_host(r));
  // The mask layer covers the whole canvas from its own origin, at the frame's size.
  const mask::MaskLayer layer{HostRect{0, 0, frame.width, frame.height}, true, has_mask};
  return mask::apply_cutout_mask(layer, scale, singles, paint);
}

bool in_shell_controls(const Cutouts& cut, double x, double y) {
  // Index 0, the catalogue ghost, is skipped, so clicks on it stay with the canvas.
  for (std::size_t i = 1; i < cut.controls.size(); ++i) {
    if (clip::contains(cut.controls[i], x, y)) return true;
  }
  return false;
}

bool passes_to_shell(const Cutouts& cut, bool pan, double x, double y) {
  if (in_shell_controls(cut, x, y)) return true;
  // Shell controls win even during a pan; only interactive content is kept by the canvas while it
  // pans.
  if (pan) return false;
  for (const qm_rect& r : cut.hit) {
    if (clip::contains(r, x, y)) return true;
  }
  return false;
}

std::vector<qm_rect> input_holes(const Cutouts& cut, bool pan) {
  std::vector<qm_rect> out;
  // An upper bound, since empty controls are skipped below.
  out.reserve(cut.controls.size() - 1 + (pan ? 0 : cut.hit.size()));
  for (std::size_t i = 1; i < cut.controls.size(); ++i) {
    if (!clip::is_empty(cut.controls[i])) out.push_back(cut.controls[i]);
  }
  if (!pan) out.insert(out.end(), cut.hit.begin(), cut.hit.end());
  return out;
}

std::optional<HostPoint> drop_point(const qm_rect& layout, bool content_flipped, const qm_rect& frame,
                                    const Cutouts& cut, bool pan, double px, double py) {
  if (clip::is_empty(layout)) return std::nullopt;
  // The far edges lie outside: with a layout 200 wide, px 199.5 is accepted and px 200 is refused.
  if (!(px >= 0.0 && px < layout.width && py >= 0.0 && py < layout.height)) return std::nullopt;
  const HostPoint p = clip::layout_point_to_content(px, py, layout, content_flipped);
  // A point outside the frame, or one whose click goes to the shell, gives no canvas point.
  if (!clip::contains(frame, p.x, p.y) || passes_to_shell(cut, pan, p.x, p.y)) return std::nullopt;
  return clip::point_to_clip(p.x, p.y, frame, clip::Spaces{content_flipped, true});
}

}  // namespace qm::stage::view
