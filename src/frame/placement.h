#pragma once
// Where a preview frame goes: the placement argument the local Desktop service sends (a rectangle in
// shell layout points, optionally with an inline crop of an island page), its strict reader, and
// its resolution against the shell layout size and the reserved workspace into the nine numbers
// the frame layer applies.
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::frame {

// The resolved geometry of a native frame: the frame rectangle in shell layout points, the page
// viewport in CSS pixels, the scale (frame points per CSS pixel) and the page point shown at the
// frame's top-left corner.
struct Placement {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double viewport_width = 0.0;
  double viewport_height = 0.0;
  double scale = 1.0;
  double offset_x = 0.0;
  double offset_y = 0.0;

  bool operator==(const Placement&) const = default;
};

namespace placement {

inline constexpr std::string_view kInvalidPlacement = "Invalid preview placement.";
inline constexpr std::string_view kClosePlayFirst = "Close Play before placing the Client website preview.";
inline constexpr std::string_view kOutsideWorkspace = "Preview bounds must stay inside the reserved workspace.";
inline constexpr std::string_view kOpenPlayFirst = "Open the island in Play before placing its native frame.";
inline constexpr std::string_view kInlineScale =
    "QM-PREVIEW-INLINE-SCALE: choose a native Play scale between 10% and 400%.";
inline constexpr std::string_view kCropOutside = "The native crop must remain inside the island frame.";
inline constexpr std::string_view kLayoutUnavailable = "The native preview layout is unavailable.";

// The shell's header: the workspace of Play and of the whole-workspace placement starts below it.
inline constexpr double kHeaderHeight = 64.0;
// Largest frame size and largest distance of the frame's origin from the layout's, in points.
inline constexpr double kFrameLimit = 32768.0;
// The reserved workspace of a site preview: the shell's side panel and toolbar stay uncovered.
inline constexpr double kSiteMinLeft = 300.0;
inline constexpr double kSiteMinTop = 100.0;
// The Client website preview leaves a narrower panel, narrower still on small layouts.
inline constexpr double kClientNarrowLayout = 900.0;
inline constexpr double kClientMinLeftNarrow = 180.0;
inline constexpr double kClientMinLeftWide = 240.0;
inline constexpr double kClientMinTop = 54.0;
// Inline crops: the page scale from 10% to 400%, the two island page widths, and the tallest page.
inline constexpr double kMinInlineScale = 0.1;
inline constexpr double kMaxInlineScale = 4.0;
inline constexpr std::uint16_t kNarrowIslandWidth = 390;
inline constexpr std::uint16_t kWideIslandWidth = 1200;
inline constexpr std::uint16_t kMaxIslandHeight = 32000;
// How far a crop may reach past the page's edge, in CSS pixels: rounding of the service's layout.
inline constexpr double kCropSlack = 2.0;

// An inline crop of an island page: the page's viewport, its scale in the frame and the page point
// shown at the frame's top-left corner.
struct InlinePlacement {
  std::uint16_t viewport_width = 0;
  std::uint16_t viewport_height = 0;
  double scale = 1.0;
  double offset_x = 0.0;
  double offset_y = 0.0;

  bool operator==(const InlinePlacement&) const = default;
};

// The placement argument.
struct Request {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<InlinePlacement> inline_crop;
  // The admission generation of a Client website preview, stamped by the surface; never on the wire.
  std::optional<std::uint64_t> client;

  bool operator==(const Request&) const = default;
};

// JSON null: no request. Otherwise {"x","y","width","height","inline"} (the crop optional, null
// for none) or [x, y, width, height, inline]; the crop likewise {"viewportWidth","viewportHeight",
// "scale","offsetX","offsetY"} or an array of those five. Anything else: kInvalidPlacement.
Result<std::optional<Request>> read(const json::Value& value);

// The frame for a request against a layout of `width` x `height` points; no request fills the
// workspace below the header without any check.
Result<Placement> resolve(const std::optional<Request>& request, bool play_open, double width, double height);

}  // namespace placement
}  // namespace qm::frame
