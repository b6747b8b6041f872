// Raster previews as recorded requests that the test completes.
#include "double/raster_preview.h"

#include "double/double.h"

namespace qm::platform_double {

// The instance is made on the heap and never destroyed. It is hooked into Platform::reset once, at
// the first call.
RasterPreviews& RasterPreviews::get() {
  static RasterPreviews* previews = [] {
    auto* p = new RasterPreviews();
    Platform::get().also_reset([p] { p->reset(); });
    return p;
  }();
  return *previews;
}

// Previews still waiting are dropped without their complete callback being called.
void RasterPreviews::reset() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  cancels_.clear();
}

// Returns a copy taken under the lock, so a test can read it while another thread records.
std::vector<RasterPreviews::Request> RasterPreviews::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> RasterPreviews::cancels() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

// The request is copied under the lock, and current is asked after the lock is released. A
// callback that records or cancels a preview therefore does not block on the same mutex. An index
// out of range gives false without asking.
bool RasterPreviews::current(std::size_t index) const {
  Request request;
  {
    std::lock_guard lock(mutex_);
    if (index >= requests_.size()) return false;
    request = requests_[index];
  }
  return request.current(request.context);
}

// answered is set under the lock before the callback runs, so a second complete, even from another
// thread, returns early. A missing result reaches the callback as null.
void RasterPreviews::complete(std::size_t index, std::optional<std::string> result) {
  Request request;
  {
    std::lock_guard lock(mutex_);
    if (index >= requests_.size() || requests_[index].answered) return;
    requests_[index].answered = true;
    request = requests_[index];
  }
  request.complete(request.context, result ? result->c_str() : nullptr);
}

void RasterPreviews::record(Request request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

void RasterPreviews::record_cancel(std::string identifier) {
  std::lock_guard lock(mutex_);
  cancels_.push_back(std::move(identifier));
}

}  // namespace qm::platform_double

extern "C" {

// Null texts are stored as empty strings. The preview waits until the test completes it.
void qm_preview_raster(const char* script, const char* source, const char* identifier, uint16_t left, uint16_t top,
                       uint16_t width, uint16_t height, void* context, qm_raster_current current,
                       qm_raster_complete complete) {
  qm::platform_double::RasterPreviews::get().record({script ? script : "", source ? source : "",
                                                     identifier ? identifier : "", left, top, width, height, context,
                                                     current, complete, false});
}

// A cancel is only recorded; it neither marks nor ends any waiting preview.
void qm_cancel_raster(const char* identifier) {
  qm::platform_double::RasterPreviews::get().record_cancel(identifier ? identifier : "");
}

}  // extern "C"
