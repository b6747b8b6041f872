#pragma once
// The double of the native raster preview (qm/raster_preview.h): every preview the core starts is
// recorded with its texts and crop and waits until the test completes it, as the platform's
// preview would; cancels are recorded. Forgets everything with Platform::reset (a preview still
// waiting is dropped unanswered).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qm/raster_preview.h"

namespace qm::platform_double {

class RasterPreviews {
 public:
  static RasterPreviews& get();
  void reset();

  struct Request {
    std::string script;
    std::string source;
    std::string identifier;
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    void* context = nullptr;
    qm_raster_current current = nullptr;
    qm_raster_complete complete = nullptr;
    bool answered = false;
  };

  std::vector<Request> requests() const;
  std::vector<std::string> cancels() const;
  // Asks the i-th preview's caller whether it still wants the preview.
  bool current(std::size_t index) const;
  // Completes the i-th preview with the result text (none: no result), once; a second answer is ignored.
  void complete(std::size_t index, std::optional<std::string> result);

  void record(Request request);
  void record_cancel(std::string identifier);

 private:
  RasterPreviews() = default;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::string> cancels_;
};

}  // namespace qm::platform_double
