/*
 * Reads the placement argument and turns it into the frame geometry the native layer applies.
 * `read` treats JSON null as "no request" and otherwise reads the members below by position, so
 * any member that fails its wire conversion fails the whole request. `resolve` picks the
 * workspace's left and top edges from whether Play is open and whether the request is a Client
 * website preview, checks the rectangle against that workspace, and, for an inline crop, also
 * checks the scale and the crop against the island page before returning nine numbers.
 */
#include "frame/placement.h"

#include <array>
#include <cmath>
#include <string>

#include "qm/frame.h"
#include "support/struct_reader.h"
#include "support/wire.h"

namespace qm::frame::placement {

namespace {

// The order here fixes the positions read back as (*m)[0] to (*m)[4] in read_request and the
// element order of the array form; only "inline" may be left out.
constexpr std::array<struct_reader::Member, 5> kRequestMembers = {{
    {"x", true},
    {"y", true},
    {"width", true},
    {"height", true},
    {"inline", false},
}};

// All five crop members are required, in the order read_inline indexes them.
constexpr std::array<struct_reader::Member, 5> kInlineMembers = {{
    {"viewportWidth", true},
    {"viewportHeight", true},
    {"scale", true},
    {"offsetX", true},
    {"offsetY", true},
}};

std::optional<InlinePlacement> read_inline(const json::Value& value) {
  const auto m = struct_reader::read(value, kInlineMembers);
  if (!m) return std::nullopt;
  // The viewport sizes are read into 16-bit fields, so a larger value fails the read.
  const auto viewport_width = wire::unsigned_int<std::uint16_t>((*m)[0]);
  const auto viewport_height = wire::unsigned_int<std::uint16_t>((*m)[1]);
  const auto scale = wire::number((*m)[2]);
  const auto offset_x = wire::number((*m)[3]);
  const auto offset_y = wire::number((*m)[4]);
  if (!viewport_width || !viewport_height || !scale || !offset_x || !offset_y) return std::nullopt;
  return InlinePlacement{*viewport_width, *viewport_height, *scale, *offset_x, *offset_y};
}

std::optional<Request> read_request(const json::Value& value) {
  const auto m = struct_reader::read(value, kRequestMembers);
  if (!m) return std::nullopt;
  const auto x = wire::signed_int<std::int32_t>((*m)[0]);
  const auto y = wire::signed_int<std::int32_t>((*m)[1]);
  const auto width = wire::unsigned_int<std::uint32_t>((*m)[2]);
  const auto height = wire::unsigned_int<std::uint32_t>((*m)[3]);
  // The outer optional reports a failed read and the inner one a missing or null crop, so a
  // malformed crop rejects the whole request while an absent one does not.
  const auto inline_crop = wire::nullable<InlinePlacement>((*m)[4], [](const json::Value* v) { return read_inline(*v); });
  if (!x || !y || !width || !height || !inline_crop) return std::nullopt;
  // `client` is never read from the wire; it stays empty here and is stamped later.
  return Request{*x, *y, *width, *height, *inline_crop, std::nullopt};
}

// Every comparison is written so that NaN fails it.
bool inside_workspace(double x, double y, double w, double h, double left, double top, double layout_width,
                      double layout_height) {
  // Example on a 1000 x 700 layout with left 300 and top 100: x 300, y 100, w 500, h 400 passes
  // (800 <= 1000, 500 <= 700); x 299 fails on left <= x, and a zero width fails at once.
  return w != 0.0 && h != 0.0 && x + w <= layout_width && y + h <= layout_height && top <= y &&
         w <= kFrameLimit && h <= kFrameLimit && std::fabs(x) <= kFrameLimit && std::fabs(y) <= kFrameLimit &&
         left <= x;
}

// Finite and not negative; -0 counts as 0.
bool is_offset(double offset) { return std::isfinite(offset) && offset >= 0.0; }

// The frame layer holds the whole page viewport at the crop's scale in one view, however little of
// it the frame shows: a tall page at a large scale would ask the platform for more than it can hold.
bool view_fits(const InlinePlacement& crop) {
  return crop.viewport_width * crop.scale <= QM_FRAME_VIEW_LIMIT &&
         crop.viewport_height * crop.scale <= QM_FRAME_VIEW_LIMIT;
}

bool crop_inside(const InlinePlacement& crop, double w, double h) {
  // Example: viewport 390 x 800, scale 0.5, offsets 0 and 100, frame 195 x 300: 0 + 195 / 0.5 =
  // 390 <= 392 and 100 + 300 / 0.5 = 700 <= 802, so it passes; offset_x 3 would reach 393 and
  // fail.
  return (crop.viewport_width == kNarrowIslandWidth || crop.viewport_width == kWideIslandWidth) &&
         crop.viewport_height != 0 && crop.viewport_height <= kMaxIslandHeight && view_fits(crop) &&
         is_offset(crop.offset_x) &&
         is_offset(crop.offset_y) && crop.offset_x + w / crop.scale <= crop.viewport_width + kCropSlack &&
         crop.offset_y + h / crop.scale <= crop.viewport_height + kCropSlack;
}

}  // namespace

Result<std::optional<Request>> read(const json::Value& value) {
  // Null is a valid "no request", kept apart from a failed read.
  if (value.is_null()) return std::optional<Request>{};
  auto request = read_request(value);
  if (!request) return fail(std::string(kInvalidPlacement));
  return std::optional<Request>(std::move(*request));
}

Result<Placement> resolve(const std::optional<Request>& request, bool play_open, double width, double height) {
  if (!request) {
    // Example: a 1000 x 700 layout gives the frame (0, 64, 1000, 636) with an equal viewport at
    // scale 1 and no offset.
    const double workspace = height - kHeaderHeight;
    return Placement{0.0, kHeaderHeight, width, workspace, width, workspace, 1.0, 0.0, 0.0};
  }
  const Request& r = *request;
  double left = kSiteMinLeft;
  double top = kSiteMinTop;
  // A Client request with Play open is refused before any geometry check; otherwise a Client
  // preview on a 900-point layout gets left 180, on a 901-point one left 240.
  if (play_open) {
    if (r.client) return fail(std::string(kClosePlayFirst));
    left = 0.0;
    top = kHeaderHeight;
  } else if (r.client) {
    left = width <= kClientNarrowLayout ? kClientMinLeftNarrow : kClientMinLeftWide;
    top = kClientMinTop;
  }
  const double x = r.x;
  const double y = r.y;
  const double w = r.width;
  const double h = r.height;
  if (!inside_workspace(x, y, w, h, left, top, width, height)) return fail(std::string(kOutsideWorkspace));
  // Without a crop the page viewport is the frame itself at scale 1.
  if (!r.inline_crop) return Placement{x, y, w, h, w, h, 1.0, 0.0, 0.0};

  const InlinePlacement& crop = *r.inline_crop;
  // Checked after the workspace test, so an out-of-bounds rectangle is reported first even when
  // Play is closed.
  if (!play_open) return fail(std::string(kOpenPlayFirst));
  // Written as a negation so a NaN scale fails too.
  if (!(crop.scale >= kMinInlineScale && crop.scale <= kMaxInlineScale)) return fail(std::string(kInlineScale));
  if (!crop_inside(crop, w, h)) return fail(std::string(kCropOutside));
  return Placement{x, y, w, h, static_cast<double>(crop.viewport_width), static_cast<double>(crop.viewport_height),
                   crop.scale, crop.offset_x, crop.offset_y};
}

}  // namespace qm::frame::placement
