#include "frame/inspection/pose.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "frame/inspection/lease.h"
#include "support/struct_reader.h"

namespace qm::frame::inspection {

namespace {

constexpr std::array<struct_reader::Member, 2> kMembers = {{{"bounds", true}, {"camera", true}}};

// Farthest coordinate, largest size and largest camera offset of a pose, in CSS pixels.
constexpr double kLimit = 32768.0;
// The stage never reaches into the shell's header.
constexpr double kHeaderHeight = 64.0;
// The stage camera's zoom range.
constexpr double kMinScale = 0.1;
constexpr double kMaxScale = 16.0;
// Less than one point of page showing is no frame at all.
constexpr double kMinVisible = 1.0;

// Written so that NaN fails every test.
bool inside_stage(const Pose& p, double layout_width, double layout_height) {
  const auto& b = p.bounds;
  const auto& c = p.camera;
  return std::fabs(b.x) <= kLimit && std::fabs(b.y) <= kLimit && b.width >= 0 && b.width <= kLimit &&
         b.height >= 0 && b.height <= kLimit && std::fabs(c.x) <= kLimit && c.y >= -kLimit && c.y <= kLimit &&
         b.y >= kHeaderHeight && b.x >= 0 && c.scale >= kMinScale && c.scale <= kMaxScale &&
         b.x + b.width <= layout_width && b.y + b.height <= layout_height;
}

}  // namespace

std::optional<Pose> Pose::read(const json::Value& value) {
  const auto m = struct_reader::read(value, kMembers);
  if (!m) return std::nullopt;
  auto bounds = contract::frame::HostRect::deserialize(*(*m)[0]);
  auto camera = contract::stage::StageCamera::deserialize(*(*m)[1]);
  if (!bounds || !camera) return std::nullopt;
  return Pose{*bounds, *camera};
}

std::optional<Placement> PageCut::at(double scroll_y) const {
  // The clip's top, in CSS pixels below the viewport's top once the page has scrolled.
  const double inside = top - scroll_y;
  const double clip_y = inside < 0.0 ? y - inside * scale : y;
  const double offset_y = std::max(inside, 0.0);
  const double height = std::min(bottom - clip_y, scale * (kLeasedViewportHeight - offset_y));
  if (!(width >= kMinVisible) || !(height >= kMinVisible)) return std::nullopt;
  return Placement{x, clip_y, width, height, viewport_width, kLeasedViewportHeight, scale, offset_x, offset_y};
}

Result<std::optional<StagePlacement>> place_under(const Pose& pose, double layout_width, double layout_height,
                                                  double viewport_width, double document_height) {
  if (!inside_stage(pose, layout_width, layout_height)) return fail(std::string(kStayInside));
  const auto& b = pose.bounds;
  const double s = pose.camera.scale;
  // The page's origin in the shell, and the top-left corner of the part the stage shows.
  const double px = b.x + pose.camera.x;
  const double py = b.y + pose.camera.y;
  const double qx = std::max(px, b.x);
  const double qy = std::max(py, b.y);
  const double offset_x = (qx - px) / s;
  const PageCut cut{qx, qy, std::min(b.x + b.width - qx, s * (viewport_width - offset_x)), b.y + b.height,
                    viewport_width, s, offset_x, (qy - py) / s};
  // The page scrolls as far as it can; whatever is left stays in the frame's viewport offset.
  const double scroll_y = std::min(std::floor(cut.top), std::max(document_height - kLeasedViewportHeight, 0.0));
  const auto placement = cut.at(scroll_y);
  if (!placement) return std::optional<StagePlacement>{};
  return std::optional<StagePlacement>(StagePlacement{*placement, scroll_y, cut});
}

}  // namespace qm::frame::inspection
