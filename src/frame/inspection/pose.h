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

// The frame's clip and page offset for a pose, and the page scroll that goes with them.
struct StagePlacement {
  Placement placement;
  double scroll_y = 0.0;
};

// Where the frame goes under `pose` in a shell layout of `layout_width` x `layout_height`, for a
// page `viewport_width` wide whose document is `document_height` high. Refused (kStayInside) when
// the pose leaves the stage's limits; none when less than one point of the page would show.
Result<std::optional<StagePlacement>> place_under(const Pose& pose, double layout_width, double layout_height,
                                                  double viewport_width, double document_height);

}  // namespace qm::frame::inspection
