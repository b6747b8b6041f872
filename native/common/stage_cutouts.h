#pragma once
// The drawing stage view's geometry, shared by every platform layer: whether a placement shows the
// canvas view and where, the cut-outs it then carries, the holes of the canvas's own mask, which
// points its hit test leaves to the shell, and how a shell point becomes a canvas point. Pure
// functions, rectangles in and rectangles out; the platform layer installs what they answer.
//
// Cut-outs are kept in content view coordinates (the space frame clips take theirs in); canvas
// coordinates have their origin at the canvas view's top-left corner, y downwards.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "common/mask.h"  // also the wire geometry (HostPoint)
#include "qm/stage.h"

namespace qm::stage::view {

namespace mask = qm::frame::mask;

// The five control rectangles in the order the mask takes them: catalogue ghost, layer controls,
// image frame, back control, mode controls.
using Controls = std::array<qm_rect, mask::kSingleHoles>;

struct Cutouts {
  Controls controls{};        // unusable rectangles are stored as the empty rectangle
  std::vector<qm_rect> paint;  // every content region, cut to the stage frame
  std::vector<qm_rect> hit;    // the interactive ones among them

  const qm_rect& catalogue_ghost() const { return controls[0]; }
  // Exact equality, the shortcut's test: a repeated placement changes nothing.
  bool operator==(const Cutouts& other) const;
};

// The stage frame in content view coordinates, when the bounds (shell layout coordinates) lie
// wholly inside the layout: no slack on any edge, an empty frame refused, anything not finite
// refused. `layout` is the shell layout's bounds in content view coordinates.
std::optional<qm_rect> stage_frame(const qm_rect& bounds, const qm_rect& layout, bool content_flipped);

// The cut-outs of a placement shown at `frame`: each control converted into content view
// coordinates, each region converted and cut to the frame (dropped when nothing is left) in the
// regions' order, interactive ones also among the hit rectangles.
Cutouts cutouts(const qm_rect& frame, const qm_rect& layout, bool content_flipped,
                std::span<const qm_stage_region> regions, const Controls& controls);

// The canvas view's own mask, for the canvas lying at `frame` (content view coordinates), at
// `scale` pixels per point: transparent in every control and paint rectangle.
mask::CutoutMask canvas_mask(const Cutouts& cut, const qm_rect& frame, bool content_flipped, bool has_mask,
                             double scale);

// The point (content view coordinates) lies in a control whose clicks belong to the shell: layer
// controls, image frame, back control or mode controls (never the catalogue ghost).
bool in_shell_controls(const Cutouts& cut, double x, double y);

// A click at the point (content view coordinates, inside the canvas) goes to the shell: on its
// controls always, on interactive content unless the stage pans (`pan`: the page's space pan, the
// hand tool or a held space key).
bool passes_to_shell(const Cutouts& cut, bool pan, double x, double y);

// The rectangles (content view coordinates) whose clicks the canvas leaves to the shell; the
// platform cuts them out of the canvas's input area.
std::vector<qm_rect> input_holes(const Cutouts& cut, bool pan);

// A shell layout point as a canvas point, when the shown canvas at `frame` is what a click there
// reaches: inside the layout (far edges outside), inside the frame and not passed to the shell.
std::optional<contract::frame::HostPoint> drop_point(const qm_rect& layout, bool content_flipped, const qm_rect& frame,
                                                     const Cutouts& cut, bool pan, double px, double py);

}  // namespace qm::stage::view
