#pragma once
// The shell layout sizes of the last half second, so that a placement the service computed for the
// size it knew still lands after the window was resized under it (clipped to the space that is
// left), and the initial placement of a frame resolved against them.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "frame/placement.h"
#include "support/guarded.h"
#include "support/result.h"

namespace qm::frame {

using Clock = std::chrono::steady_clock;

struct LayoutSize {
  double width = 0.0;
  double height = 0.0;
};

namespace resize {

// Asks the platform for the shell layout bounds of the main window, in logical points: true with the
// size, false when it has none (off the main thread among others).
using LayoutProbe = std::function<bool(double& width, double& height)>;

// The shell layout size, or kLayoutUnavailable.
Result<LayoutSize> layout_size(const LayoutProbe& probe);

}  // namespace resize

class ResizeBounds;

// What a frame's first placement is for.
struct InitialPlacement {
  // A site preview: the service's request, with or without inline crop, possibly stamped `client`.
  struct Site {
    placement::Request request;
  };
  // Play: the frame fills the workspace below the header.
  struct Play {};

  std::variant<Site, Play> kind;

  // Resolved against the current layout size; a site request also against the recent sizes.
  Result<Placement> resolve(Guarded<ResizeBounds>& bounds, Clock::time_point now, double width,
                            double height) const;
};

class ResizeBounds {
 public:
  // How long a layout size counts as recent (a sample exactly this old still counts).
  static constexpr std::chrono::milliseconds kWindow{500};
  // At most this many sizes: a live resize reports far more than a placement round trip needs.
  static constexpr std::size_t kMaxSamples = 16;

  struct Sample {
    double width = 0.0;
    double height = 0.0;
    Clock::time_point instant;
  };

  using Shared = std::shared_ptr<Guarded<ResizeBounds>>;

  // The bounds of the main window, seeded with its current layout size when that reads. The
  // window's resize and scale-factor events feed it through `record_layout`.
  static Shared for_window(const resize::LayoutProbe& probe, Clock::time_point now);
  // One window event: records the layout size when it reads; a failing read or a poisoned lock
  // skips the sample.
  static void record_layout(Guarded<ResizeBounds>& bounds, const resize::LayoutProbe& probe, Clock::time_point now);

  // Records one layout size (caller holds the lock).
  void observe(Clock::time_point now, double width, double height);
  // A site placement that fits the current layout, or one of the recent ones and is clipped to the
  // space that is left (caller holds the lock; Play is not open).
  Result<Placement> resolve_site(const InitialPlacement& initial, Clock::time_point now, double width, double height);

  // Oldest first.
  const std::deque<Sample>& samples() const { return samples_; }

 private:
  std::deque<Sample> samples_;
};

}  // namespace qm::frame
