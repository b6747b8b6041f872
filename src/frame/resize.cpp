/*
 * Keeps the recent layout sizes of the main window and resolves a frame's first placement against
 * them. Window events feed samples through record_layout, under the Guarded lock. resolve_site
 * first records the size it is given. When a site request does not fit that size but fitted a
 * recent larger one, it clips the request to the room that is left.
 */
#include "frame/resize.h"

#include <cmath>
#include <string>

namespace qm::frame {

namespace resize {

Result<LayoutSize> layout_size(const LayoutProbe& probe) {
  LayoutSize size;
  // An empty probe counts as unavailable, just like a failing one.
  if (!probe || !probe(size.width, size.height)) return fail(std::string(placement::kLayoutUnavailable));
  return size;
}

}  // namespace resize

Result<Placement> InitialPlacement::resolve(Guarded<ResizeBounds>& bounds, Clock::time_point now, double width,
                                            double height) const {
  // Play skips the lock and the samples entirely.
  if (std::holds_alternative<Play>(kind)) return placement::resolve(std::nullopt, true, width, height);
  auto resolved = bounds.with([&](ResizeBounds& b) { return b.resolve_site(*this, now, width, height); });
  // Only a poisoned lock reaches here; a failed resolve passes through unchanged.
  if (!resolved) return fail(std::string(placement::kLayoutUnavailable));
  return std::move(*resolved);
}

ResizeBounds::Shared ResizeBounds::for_window(const resize::LayoutProbe& probe, Clock::time_point now) {
  auto bounds = std::make_shared<Guarded<ResizeBounds>>();
  record_layout(*bounds, probe, now);
  return bounds;
}

void ResizeBounds::record_layout(Guarded<ResizeBounds>& bounds, const resize::LayoutProbe& probe,
                                 Clock::time_point now) {
  const auto size = resize::layout_size(probe);
  if (!size) return;
  bounds.with([&](ResizeBounds& b) { b.observe(now, size->width, size->height); });
}

void ResizeBounds::observe(Clock::time_point now, double width, double height) {
  // Pruning runs before the size check, so even an unusable size drops stale samples. It also
  // drops samples stamped later than `now`.
  std::erase_if(samples_, [&](const Sample& s) { return s.instant > now || now - s.instant > kWindow; });
  // The negated form also rejects NaN; sizes under one point or infinite are not recorded.
  if (!(width >= 1.0 && height >= 1.0 && std::isfinite(width) && std::isfinite(height))) return;
  // A repeated size only refreshes its time, so a held size stays recent without filling the
  // deque.
  if (!samples_.empty() && samples_.back().width == width && samples_.back().height == height) {
    samples_.back().instant = now;
    return;
  }
  // At the cap the oldest sample makes room for the new one.
  if (samples_.size() == kMaxSamples) samples_.pop_front();
  samples_.push_back(Sample{width, height, now});
}

Result<Placement> ResizeBounds::resolve_site(const InitialPlacement& initial, Clock::time_point now, double width,
                                             double height) {
  observe(now, width, height);
  const auto* site = std::get_if<InitialPlacement::Site>(&initial.kind);
  const std::optional<placement::Request> request =
      site ? std::optional<placement::Request>(site->request) : std::nullopt;
  auto first = placement::resolve(request, false, width, height);
  // A fit, a missing request or an inline-crop request returns the first result as it is.
  if (first || !request || request->inline_crop) return first;

  // Was it valid for a size the window had a moment ago? Sizes the current one covers cannot help.
  bool fitted_recent = false;
  for (auto it = samples_.rbegin(); it != samples_.rend() && !fitted_recent; ++it) {
    if (it->width <= width && it->height <= height) continue;
    fitted_recent = placement::resolve(request, false, it->width, it->height).has_value();
  }
  if (!fitted_recent) return first;

  // For example, an 800-wide window with the request at x 700.4 and width 300 gives floor(99.6) =
  // 99, so the width becomes 99.
  const double width_left = std::floor(width - request->x);
  const double height_left = std::floor(height - request->y);
  // With no whole point left at the request's origin, the original failure stands.
  if (!(width_left >= 1.0 && height_left >= 1.0)) return first;
  placement::Request clipped = *request;
  clipped.width = static_cast<std::uint32_t>(std::min<double>(clipped.width, width_left));
  clipped.height = static_cast<std::uint32_t>(std::min<double>(clipped.height, height_left));
  // The clipped request is resolved again and may still fail for other reasons.
  return placement::resolve(clipped, false, width, height);
}

}  // namespace qm::frame
