// Delayed main-thread work on a clock of the test's own.
#include "double/timers.h"

#include <algorithm>
#include <utility>

#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

Timers& Timers::get() {
  static Timers* timers = [] {
    auto* t = new Timers();
    Platform::get().also_reset([t] { t->reset(); });
    return t;
  }();
  return *timers;
}

void Timers::reset() {
  // The queue is taken out first so drops run against a fresh clock and queue; work they post
  // stays queued.
  const std::vector<Timer> left = std::exchange(queued_, {});
  *this = Timers();
  for (const Timer& timer : left) {
    if (timer.drop) timer.drop(timer.data);
  }
}

void Timers::post(std::uint32_t milliseconds, qm_task run, qm_task drop, void* data) {
  // order breaks ties, so work due at the same time runs in posting order.
  queued_.push_back({now_ + std::chrono::milliseconds(milliseconds), next_order_++, run, drop, data});
}

std::size_t Timers::advance(std::chrono::milliseconds step) {
  const std::chrono::milliseconds until = now_ + step;
  std::size_t ran = 0;
  for (;;) {
    // Searched afresh each pass, so work posted by a run that falls due by until also runs; e.g.
    // at 0, advance(100) runs a timer due at 30 that posts 50 ms, at 80.
    const auto next = std::min_element(queued_.begin(), queued_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == queued_.end() || next->due > until) break;
    const Timer timer = *next;
    // Copied and erased before running, as the run may post and move the vector.
    queued_.erase(next);
    now_ = timer.due;
    timer.run(timer.data);
    ++ran;
  }
  now_ = until;
  return ran;
}

}  // namespace qm::platform_double

extern "C" {

bool qm_app_post_after(uint32_t milliseconds, qm_task run, qm_task drop, void* data) {
  using qm::platform_double::Platform;
  Platform& p = Platform::get();
  if (p.refuse_posts || p.stopped()) {
    if (drop) drop(data);
    return false;
  }
  qm::platform_double::Timers::get().post(milliseconds, run, drop, data);
  return true;
}

}  // extern "C"
