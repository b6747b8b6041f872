#pragma once
// The answers of reads and captures of saved pages, which arrive on threads of their own: collected
// under a lock, with whether each came on the main thread, and waited for.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "qm/app.h"
#include "support/callbacks.h"
#include "support/json.h"

namespace qm::frame::testing_support {

class Answers {
 public:
  ValueCallback callback() {
    return [this](Result<json::Value> r) {
      const bool main = qm_app_on_main_thread();
      std::lock_guard lock(mutex_);
      texts_.push_back(r ? "ok " + json::write(*r) : r.error());
      on_main_.push_back(main);
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return texts_.size() >= count; });
    return texts_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Whether each answer was given on the main thread.
  std::vector<bool> on_main() {
    std::lock_guard lock(mutex_);
    return on_main_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<bool> on_main_;
};

}  // namespace qm::frame::testing_support
