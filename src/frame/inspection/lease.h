#pragma once
// The drawing stage's hold on the live preview frame: the lease the shell page opens with a lease
// id of its choosing (at most one per surface), at the mobile or desktop width, optionally for the
// native Pan hand; what it remembers of the frame's placement; and the frame's current document.
#include <cstdint>
#include <optional>
#include <string>

#include "contract/geometry.h"
#include "frame/inspection/bootstrap.h"
#include "frame/inspection/hand.h"
#include "frame/inspection/visibility.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/url.h"

namespace qm::frame::inspection {

using visibility::Visibility;

// The viewport height of a leased frame, in CSS pixels, at either width.
inline constexpr double kLeasedViewportHeight = 880.0;

struct Lease {
  double width = 0;  // 390 or 1200
  bool pan = false;  // a native Pan lease
  std::optional<hand::Binding> hand;  // the Pan plan bound to a Pan lease
  std::string id{};  // the page's lease id
  // The leased page's last known document height in CSS pixels.
  double document_height = kLeasedViewportHeight;
  Visibility visibility{};
  std::optional<bootstrap::Binding> bootstrap{};  // the Pencil plan the service bound to this lease
};

// The four answers about the native Pan hand.
enum class HandAnswer : std::uint8_t { ReadFailure, NoPanLease, PanWithoutBinding, Bound };

struct HandBinding {
  HandAnswer answer = HandAnswer::NoPanLease;
  std::optional<hand::Binding> binding;  // Bound only
};

using SharedLease = Guarded<std::optional<Lease>>;

// Reads the lease under its lock; a poisoned lock is a read failure.
HandBinding hand_binding(SharedLease& lease);

// Whether a lease is held; a poisoned lock counts as a held lease.
bool held(SharedLease& lease);

// Whether a lease is held under exactly this id; a poisoned lock counts as no lease.
bool held_by(SharedLease& lease, std::string_view id);

}  // namespace qm::frame::inspection
