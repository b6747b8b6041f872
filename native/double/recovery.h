#pragma once
// The double of the presentation checks and the recovery view (qm/recovery.h): a test says whether
// the shell is still loading and whether the recovery view may be installed, and reads what was
// installed.
#include <set>
#include <string>
#include <vector>

#include "qm/types.h"

namespace qm::platform_double {

struct RecoveryView {
  qm_window window = 0;
  qm_webview webview = 0;
  std::string reason;
};

class Recovery {
 public:
  static Recovery& get();
  void reset() { *this = Recovery(); }

  // --- what the platform answers ---
  bool loading = false;         // the shell webview's page is still loading
  bool refuse_install = false;  // the recovery view cannot be built

  // --- what was asked ---
  unsigned preparations = 0;          // qm_prepare_shell_presentation calls
  std::vector<RecoveryView> installed;
  std::set<qm_webview> hidden;        // webviews the recovery view covers
};

}  // namespace qm::platform_double
