#pragma once
// The element selection as the preview surface needs it today: which live frame holds the active
// selection, and whether a reconcile grant is held. Page loads and replacements of a frame end the
// selection on it; every change of the runtime admission ends both. Picking, drafts and the grant
// itself fill this in with their features.
#include <optional>
#include <string>
#include <string_view>

#include "support/guarded.h"

namespace qm::frame::selection {

struct Active {
  std::string label;  // the frame the element was picked in
};

struct Grant {
  std::string label;
};

class Selections {
 public:
  // Ends the selection held on the frame with this label; a poisoned lock is skipped.
  void clear_view(std::string_view label) {
    active_.with([&](std::optional<Active>& a) {
      if (a && a->label == label) a.reset();
    });
  }
  // Ends the selection and drops the grant, wherever they are.
  void clear_all() {
    active_.with([](std::optional<Active>& a) { a.reset(); });
    grant_.with([](std::optional<Grant>& g) { g.reset(); });
  }

  Guarded<std::optional<Active>>& active() { return active_; }
  Guarded<std::optional<Grant>>& grant() { return grant_; }

 private:
  Guarded<std::optional<Active>> active_;
  Guarded<std::optional<Grant>> grant_;
};

}  // namespace qm::frame::selection
