#pragma once
// The reconcile grant: for 45 seconds after the last successful class draft apply or verify, the
// same project root and lease may ask a reloaded page whether the drafted element is still there,
// without a new pick. The grant carries the picked element's saved locator and the armed document
// it was drafted on; a request works on a copy, and every step compares that copy with the grant
// still stored (which a later verify may have renewed, or an apply replaced).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frame/selection/document.h"
#include "frame/selection/observation.h"

namespace qm::frame::selection {

// The monotonic clock the grant's expiry is measured on; tests inject their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// How long a grant stays current after the apply or verify that set it.
inline constexpr std::chrono::seconds kGrantLifetime{45};
// A draft covers 1 to 128 rendered copies.
inline constexpr std::uint64_t kMaxInstances = 128;

// The saved locator of a picked element: its selector and its source annotation's file and tag.
struct ReconcileLocator {
  std::string selector;
  std::string file;
  std::string tag_name;

  bool operator==(const ReconcileLocator&) const = default;

  // None when the observation carries no source annotation.
  static std::optional<ReconcileLocator> from_observation(const SelectionObservation& observation);
};

struct ReconcileGrant {
  std::string project_root;
  std::string lease;
  std::string webview_label;
  SelectionDocument document;
  ReconcileLocator locator;
  std::chrono::steady_clock::time_point expiry;
  std::uint64_t build_epoch = 0;
  std::uint64_t instances = 0;

  // The grant part of the currency test: `stored` is the same project root, lease and instance
  // count as this copy, and `now` lies strictly before the stored expiry (a renewal made after the
  // copy was taken counts).
  bool still_stored(const std::optional<ReconcileGrant>& stored, std::chrono::steady_clock::time_point now) const;
  // Whether this grant belongs to the pair (both compared byte for byte).
  bool owned_by(std::string_view project_root, std::string_view lease) const;
};

}  // namespace qm::frame::selection
