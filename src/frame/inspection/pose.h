#pragma once
// Where the drawing stage wants the leased frame: the pose the page sends (the stage's rectangle in
// shell layout coordinates and the stage camera), its strict reader, and the arithmetic that turns
// a pose into the frame's clip, its page offset and how far the page must scroll. Pure functions.
#include <optional>
#include <string_view>

#include "contract/geometry.h"
#include "contract/stage_scene.h"
#include "frame/placement.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame::inspection {

inline constexpr std::string_view kStayInside = "The live Astro frame must stay inside the drawing stage.";

struct Pose {
  contract::frame::HostRect bounds;  // the drawing stage, shell layout coordinates
  contract::stage::StageCamera camera;

  // An object with exactly the keys "bounds" and "camera", or [bounds, camera]; none otherwise.
  static std::optional<Pose> read(const json::Value& value);
};

// The part of the page a pose shows, whatever the page's scroll: the clip's top-left corner and
// width in the shell, the stage's bottom edge that cuts it, and the page point at that corner.
struct PageCut {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double bottom = 0.0;
  double viewport_width = 0.0;
  double scale = 1.0;
  double offset_x = 0.0;  // CSS pixels of the page left of the clip
  double top = 0.0;       // CSS pixels of the page above the clip's top

  // The frame for the page scrolled to `scroll_y`: the viewport offset takes what the page did not
  // scroll, and a page scrolled past the clip's top starts the clip lower, at the viewport's top.
  // None when less than one point of the page shows.
  std::optional<Placement> at(double scroll_y) const;
};

// The frame's clip and page offset for a pose, and the page scroll that goes with them.
struct StagePlacement {
  Placement placement;
  double scroll_y = 0.0;
  PageCut cut;

  // The frame for the scroll the page reached, which a page shorter than it was measured, or one
  // that rounds its scroll, makes another than the one asked.
  std::optional<Placement> scrolled_to(double reached) const { return cut.at(reached); }
};

// Where the frame goes under `pose` in a shell layout of `layout_width` x `layout_height`, for a
// page `viewport_width` wide whose document is `document_height` high. Refused (kStayInside) when
// the pose leaves the stage's limits; none when less than one point of the page would show.
Result<std::optional<StagePlacement>> place_under(const Pose& pose, double layout_width, double layout_height,
                                                  double viewport_width, double document_height);

}  // namespace qm::frame::inspection
