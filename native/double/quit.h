#pragma once
// The double of the quit guard (qm/quit.h). The guard belongs to the process, as the real one does;
// since tests make one application after another, installing replaces an earlier test's guard
// (giving its context back), and `reset` gives the current one back.
#include "qm/quit.h"

namespace qm::platform_double {

class QuitGuard {
 public:
  static QuitGuard& get();
  ~QuitGuard() { reset(); }

  // Gives the installed guard's context back and forgets it.
  void reset();
  bool installed() const { return context != nullptr; }

  bool refuse = false;  // the next installs are refused
  void* context = nullptr;
  qm_quit_request request = nullptr;
  qm_task release = nullptr;
};

}  // namespace qm::platform_double
