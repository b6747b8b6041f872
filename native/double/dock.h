#pragma once
// The double of the agency icon (qm/dock.h): which window has a custom icon and what every call
// asked. It decodes nothing: a test says whether an image decodes. Forgets everything with
// Platform::reset.
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qm/dock.h"

namespace qm::platform_double {

class Dock {
 public:
  static Dock& get();
  void reset();

  // --- what the platform answers ---
  // Images do not decode: a set fails and takes the earlier icon away.
  bool undecodable = false;

  // --- records ---
  struct Call {
    qm_window window = 0;
    std::optional<std::string> png;  // none: a clear
    bool on_main_thread = false;
  };
  std::vector<Call> calls;
  // The custom icon's PNG bytes of each window that has one.
  std::map<qm_window, std::string> icons;

 private:
  Dock() = default;
};

}  // namespace qm::platform_double
