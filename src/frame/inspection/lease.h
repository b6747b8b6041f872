#pragma once
// What the preview surface knows of the drawing stage's hold on the live preview frame: the lease
// (its width and whether it binds the native Pan hand) and the frame's current document. Nothing
// creates a lease yet, so every question about it answers "no lease" until the stage takes one.
#include <cstdint>
#include <optional>
#include <string>

#include "support/guarded.h"
#include "support/url.h"

namespace qm::frame::inspection {

// The page the native Pan hand was opened for.
struct PanBinding {
  std::uint64_t hand = 0;
  std::string page_url;
};

struct Lease {
  double width = 0;  // 390 or 1200
  bool pan = false;  // a native Pan lease
  std::optional<PanBinding> binding;  // only on a Pan lease
};

// The four answers about the native Pan hand.
enum class HandAnswer : std::uint8_t { ReadFailure, NoPanLease, PanWithoutBinding, Bound };

struct HandBinding {
  HandAnswer answer = HandAnswer::NoPanLease;
  std::optional<PanBinding> binding;  // Bound only
};

using SharedLease = Guarded<std::optional<Lease>>;

// Reads the lease under its lock; a poisoned lock is a read failure.
HandBinding hand_binding(SharedLease& lease);

// Whether a lease is held; a poisoned lock counts as a held lease.
bool held(SharedLease& lease);

}  // namespace qm::frame::inspection

namespace qm::frame {

// The live frame's current document: bumped at every started load and every navigation the surface
// starts itself, with the URL it finished loading.
struct StageDocument {
  std::optional<url::Url> finished_url;
  std::uint64_t generation = 0;

  void start() {
    ++generation;
    finished_url.reset();
  }
};

}  // namespace qm::frame
