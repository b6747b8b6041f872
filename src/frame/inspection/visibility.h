#pragma once
// The stage mask: while the drawing stage holds the live frame it draws the island layers itself,
// so the page's own drawing frames of those groups are hidden by a style sheet the stage probe
// adopts into the leased page. Here is who owns that mask, the mask lease numbers the page compares,
// what a lease remembers of the frame's placement, and the stamps that let a late answer move the
// frame only while the mask is in place on the document it was installed on.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/inspection/stage_document.h"
#include "frame/runtime.h"
#include "support/json.h"
#include "support/url.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::inspection {
struct FrameTarget;
}

namespace qm::frame::inspection::visibility {

inline constexpr std::string_view kCannotFence = "The native Astro frame cannot fence its navigation.";

// The frame a mask belongs to.
struct Owner {
  std::string label;
  Runtime runtime;
  url::Url url;
  std::uint64_t admission = 0;

  bool operator==(const Owner& other) const {
    return admission == other.admission && label == other.label && runtime == other.runtime && url.href == other.url.href;
  }
  // The webview (by label) and the target's runtime are the owner's.
  bool matches_view(std::string_view label, const Runtime& runtime) const;
  // The admission and the live frame still show the owner's page, as the owner saw them.
  bool admitted(Surface& surface) const;
};

struct OwnedMask {
  std::optional<std::uint64_t> generation;  // the document the sheet is installed on
  Owner owner;
  std::vector<std::string> groups;
  std::uint64_t lease = 0;  // the mask lease number sent to the page
};

// A lease's view of the frame: its mask, the last pose the page gave (or null), and how many poses
// it has recorded.
struct Visibility {
  std::optional<OwnedMask> mask;
  json::Value pose = nullptr;
  std::uint64_t count = 0;

  // No mask, or one owned by this view on this page.
  bool owns(std::string_view label, const Runtime& runtime, std::string_view url) const;
};

// Proof that one placement was issued for the mask as installed on one document.
struct PlacementStamp {
  Owner owner;
  SharedStageDocument document;
  std::uint64_t generation = 0;
  std::uint64_t count = 0;

  bool current(Surface& surface, std::string_view lease_id) const;
};

// Records `pose` (with the target's view) and, when the mask is installed on the document the frame
// shows, issues the stamp for the placement. Called under the lease lock; takes the stage document's.
std::optional<PlacementStamp> set_pose(Visibility& visibility, const FrameTarget& target, const json::Value& pose);

// One installation of the mask to run.
struct Install {
  std::string lease_id;
  Owner owner;
  std::vector<std::string> groups;
  std::uint64_t mask_lease = 0;

  bool current(Surface& surface, const SharedStageDocument& document, std::uint64_t generation) const;
};

// The next mask lease number: 1 for the first owner of the process, never reused; the page lets a
// later owner win over an earlier one.
std::uint64_t next_mask_lease();

namespace navigation {
// What the navigation fence hands back when a fenced navigation fails on the leased page.
struct Context {
  Owner owner;
  std::string lease_id;
  std::weak_ptr<Surface> surface;
};
// Shows the frame again at its recorded pose, when the lease and its installed mask are still the
// context's.
void resume(const Context& context);
}  // namespace navigation

}  // namespace qm::frame::inspection::visibility
