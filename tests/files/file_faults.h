#pragma once
// Faults of the file system and the disk, injected into this test executable: its link wraps the
// calls that commit files (renameat2, linkat, pwrite, fsync; tests/CMakeLists.txt), and each wrapper
// answers as a failing file system would while a test holds a fault for it, and calls the real one
// otherwise.
#include <atomic>

namespace qm::testing::file_faults {

enum class Call { Renameat2, Linkat, Pwrite, Fsync };

// While alive, the calls of `call` after the first `spared` fail with `error`; with `error` 0 a
// pwrite of more than one byte writes only half of them instead (a short write). Counts the calls of `call` it saw.
// One fault at a time.
class Fault {
 public:
  Fault(Call call, int error, int spared = 0);
  ~Fault();
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

  int calls() const;
};

}  // namespace qm::testing::file_faults
