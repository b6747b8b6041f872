#pragma once
// Board backups the page saves through the application: the save in progress, which a page-load
// start and a window's end end. The saving itself comes with its feature.

#include <functional>
#include <utility>

namespace qm::shell {

class Outputs {
 public:
  // `ended` (when given) hears of every clear.
  explicit Outputs(std::function<void()> ended = {}) : ended_(std::move(ended)) {}

  // Ends any board backup save in progress.
  void clear() {
    if (ended_) ended_();
  }

 private:
  std::function<void()> ended_;
};

}  // namespace qm::shell
