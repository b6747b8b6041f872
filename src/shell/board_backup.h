#pragma once
// Board backups the page saves through the application: the save in progress, which a page-load
// start and a window's end end. The saving itself comes with its feature.

namespace qm::shell {

class Outputs {
 public:
  // Ends any board backup save in progress.
  void clear() { ++clears_; }
  unsigned clears() const { return clears_; }

 private:
  unsigned clears_ = 0;
};

}  // namespace qm::shell
