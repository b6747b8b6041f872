#pragma once
// The geometry of a preview frame's clip, shared by every platform layer: which placements are
// accepted, where the scaled and scrolled page lies inside the clip, how rectangles move between
// the shell layout, the window content and the clip, and which holes the clip gets from the card
// cut-out and the drawing stage's cut-outs. Pure functions: rectangles in, rectangles out.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "contract/geometry.h"
#include "common/mask.h"
#include "qm/frame.h"

namespace qm::frame::clip {

// Zoom limits of a page in a frame, from the farthest out to the deepest in that the drawing stage
// asks for: WebKit takes any zoom level, 0 and negatives included, and lays pages out at absurd
// widths with them. A placement outside them is refused, never drawn at another scale.
inline constexpr double kMinScale = 0.1;
inline constexpr double kMaxScale = 16.0;
// Slack on the far edges of the inside test, for layout sizes that went through rounding.
inline constexpr double kFarEdgeSlack = 0.01;

inline constexpr qm_rect kEmpty{0, 0, 0, 0};

// Usable as a hole or a card: finite, within the wire's ranges, with a positive width and height.
// Anything else counts as the empty rectangle and is never cut nor drawn.
bool is_empty(const qm_rect& r);
// The common part of two rectangles, or the empty rectangle.
qm_rect intersect(const qm_rect& a, const qm_rect& b);
contract::frame::HostRect to_host(const qm_rect& r);

// Writes the layout's width and height and answers true; false, writing nothing, when the layout
// is empty or an output is missing.
bool layout_size(const qm_rect& layout, double* width, double* height);

// How the window content's and the clip's spaces run: y downwards (flipped) or upwards.
struct Spaces {
  bool content_flipped = true;
  bool clip_flipped = true;
};

// A rectangle or point of the shell layout (origin top left, y down) in content view coordinates,
// `layout` being the layout's bounds there.
qm_rect layout_to_content(const qm_rect& r, const qm_rect& layout, bool content_flipped);
contract::frame::HostPoint layout_point_to_content(double x, double y, const qm_rect& layout, bool content_flipped);

// The frame lies inside the layout: minimum edges inside, maximum edges within the slack; both
// non-empty; any NaN refuses.
bool inside_layout(const qm_rect& frame, const qm_rect& layout);

// A placement whose page geometry can be shown at its own scale: every number finite, the viewport
// within 1 to 32768 CSS pixels a side, the scale within the zoom limits, and the view that holds the
// page (the viewport at that scale, `device_scale` pixels per point) within QM_FRAME_VIEW_LIMIT
// pixels a side and QM_FRAME_VIEW_AREA_LIMIT pixels in all.
bool placement_usable(const qm_placement& p, double device_scale);
// Where the scaled page viewport lies in clip coordinates, so that the viewport point (offset x,
// offset y) lands on the clip's top-left corner.
qm_rect viewport_frame(const qm_placement& p, bool clip_flipped);
// A rectangle of the page (CSS pixels of its viewport, y downwards) in clip coordinates, the page
// zoomed by `zoom` into `viewport` (as viewport_frame gives it).
qm_rect page_to_clip(const qm_rect& page_rect, const qm_rect& viewport, double zoom, bool clip_flipped);
// Whether two rectangles share some area: touching edges, empty or non-finite ones do not.
bool overlaps(const qm_rect& a, const qm_rect& b);

// A rectangle of content view coordinates in the clip's coordinates, `frame` being the clip's
// rectangle in content view coordinates, cut to the clip's bounds; empty stays empty.
qm_rect to_clip(const qm_rect& r, const qm_rect& frame, const Spaces& spaces);
// The same for a list, dropping what is or becomes empty.
std::vector<qm_rect> to_clip(std::span<const qm_rect> rects, const qm_rect& frame, const Spaces& spaces);

// The card rectangle that clears the card: finite, not negative, of no area. Any other unusable
// rectangle is no card at all.
bool clears_card(const qm_rect& card);

// Where a point of the shell layout lies for the stage's hand: 0 outside the layout (or when the
// layout or the clip's frame is empty), 2 on the frame (content view coordinates), 1 elsewhere.
int hand_clip_answer(const qm_rect& layout, const qm_rect& frame, double x, double y, bool content_flipped);

// A point of content view coordinates in the clip's coordinates.
contract::frame::HostPoint point_to_clip(double x, double y, const qm_rect& frame, const Spaces& spaces);

// Min edges inside, max edges outside.
bool contains(const qm_rect& r, double x, double y);

// What the clip is given to cut: everything in content view coordinates except the card.
struct HoleInputs {
  qm_rect frame = kEmpty;   // the clip's rectangle
  qm_rect layout = kEmpty;  // the shell layout bounds
  Spaces spaces;
  bool clip_visible = false;
  qm_rect card = kEmpty;  // the diagnostic card, shell layout coordinates
  bool stage_visible = false;
  qm_rect catalogue_ghost = kEmpty;
  qm_rect layer_controls = kEmpty;
  qm_rect image_frame = kEmpty;
  qm_rect back_control = kEmpty;
  qm_rect mode_controls = kEmpty;
  std::span<const qm_rect> paint;
  std::span<const qm_rect> hit;
};

// The clip's holes, in clip coordinates.
struct Holes {
  // Holes that take clicks: the click goes to the view underneath.
  qm_rect shell = kEmpty;
  qm_rect image = kEmpty;
  qm_rect back = kEmpty;
  qm_rect mode = kEmpty;
  std::optional<std::vector<qm_rect>> content;
  // Holes in the drawing, in the mask's order: shell, catalogue ghost, image, back, mode; then the
  // paint rectangles.
  std::array<qm_rect, mask::kSingleHoles> singles{};
  std::vector<qm_rect> paint;

  // Whether a click at (x, y), clip coordinates, falls through to the view underneath.
  bool passes_click(double x, double y) const;
  // Every hole that takes clicks, empty ones left out.
  std::vector<qm_rect> hit_holes() const;
};

// While the stage is visible its layer controls own the shell hole and the card is dropped (the
// caller empties it); otherwise a visible clip cuts the card.
Holes holes(const HoleInputs& in);

// The mask of a clip of `size` with these holes, as the platform must draw it.
mask::CutoutMask clip_mask(const Holes& holes, const qm_rect& size, bool clip_flipped, bool has_mask, double scale);

}  // namespace qm::frame::clip
