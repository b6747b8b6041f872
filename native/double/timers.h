#pragma once
// The double of delayed main-thread work (qm_app_post_after): a clock that moves only when a test
// moves it, so that time limits are tested without waiting. Forgets everything with
// Platform::reset, giving queued work back through its drop function.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qm/types.h"

namespace qm::platform_double {

class Timers {
 public:
  static Timers& get();
  void reset();

  // Moves the clock on by `step` and runs, in order of their due time (then of posting), the work
  // that falls due by then, also work posted meanwhile that falls due; the number run.
  std::size_t advance(std::chrono::milliseconds step);
  // Work waiting for its time.
  std::size_t pending() const { return queued_.size(); }
  std::chrono::milliseconds now() const { return now_; }

  // For qm_app_post_after.
  void post(std::uint32_t milliseconds, qm_task run, qm_task drop, void* data);

 private:
  Timers() = default;
  struct Timer {
    std::chrono::milliseconds due;
    std::uint64_t order;
    qm_task run;
    qm_task drop;
    void* data;
  };
  std::chrono::milliseconds now_{0};
  std::uint64_t next_order_ = 0;
  std::vector<Timer> queued_;
};

}  // namespace qm::platform_double
