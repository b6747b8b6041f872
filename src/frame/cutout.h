#pragma once
// The diagnostic card cut-out as the preview surface keeps it: the card's rectangle over one live
// frame, and a revision that every change (and every change of the runtime admission) moves on,
// so that a late answer about an older card is recognised.
#include <cstdint>
#include <optional>
#include <string>

#include "qm/types.h"

namespace qm::frame {

struct Cutout {
  std::string label;  // the frame the card is cut out of
  qm_rect card{};     // shell layout coordinates
};

struct Cutouts {
  std::optional<Cutout> active;
  std::uint64_t revision = 0;

  // Removes the card and moves the revision on.
  void clear() {
    active.reset();
    ++revision;
  }
};

}  // namespace qm::frame
