#pragma once
// The double of file drops on a webview (qm/drops.h): which webviews take drops, and a test's way
// to drop items on one as a file manager would. Forgets everything (giving the hooks' contexts
// back) with Platform::reset.
#include <map>
#include <string>
#include <vector>

#include "qm/drops.h"

namespace qm::platform_double {

class Drops {
 public:
  static Drops& get();
  void reset();

  bool observed(qm_webview webview) const { return hooks_.contains(webview); }
  // Drops the items (local file names; an empty text names no local file) at the point, in the
  // webview's own coordinates. False when the webview takes no drops.
  bool drop(qm_webview webview, const std::vector<std::string>& items, double x, double y);

 private:
  friend bool ::qm_webview_observe_drops(qm_webview, const qm_drop_hooks*);
  Drops() = default;
  std::map<qm_webview, qm_drop_hooks> hooks_;
};

}  // namespace qm::platform_double
