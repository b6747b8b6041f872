#pragma once
// What the capture flows of this layer share: the one answer of a capture, and the opening of the
// passive reader whose failures become that answer. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "gtk/passive_page.h"
#include "qm/passive_page.h"

namespace qm::gtk {

// The caller's callback, called exactly once: with the JPEG or with a sentence.
class CaptureAnswer {
 public:
  CaptureAnswer(void* context, qm_capture_done done) : context_(context), done_(done) {}
  void bytes(const std::string& jpeg);
  void error(const char* message);

 private:
  void* context_;
  qm_capture_done done_;
  bool answered_ = false;
};

// Opens a plain reader of `route` for a capture: every reader failure, and every rejection by the
// flow, is the capture's answer.
void open_capture(const std::shared_ptr<CaptureAnswer>& answer, const char* route, const char* origin, double width,
                  double height, QuillmerePassivePage::Ready ready);

}  // namespace qm::gtk
