#pragma once
// The double of the page reads (qm/page_reads.h): every observation and Build check the core asks
// for is recorded with its texts and numbers and waits until the test answers it, as the
// platform's reader would. Forgets everything with Platform::reset (a read still waiting is dropped
// unanswered).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qm/page_reads.h"

namespace qm::platform_double {

class PageReads {
 public:
  static PageReads& get();
  void reset();

  struct Request {
    bool build_check = false;  // a Build check, else an observation
    std::string url;
    std::string origin;
    std::uint32_t width = 0;
    std::uint32_t height = 0;    // a Build check's
    std::string script;
    std::size_t budget = 0;      // an observation's
    bool on_main_thread = false;
    void* context = nullptr;
    qm_observation_done observed = nullptr;
    qm_build_check_done checked = nullptr;
    bool answered = false;
  };
  std::vector<Request> requests;

  // Answers the i-th read (once; a second answer is ignored): an observation with its text or a
  // sentence, a Build check with success (no sentence) or a sentence.
  void answer_text(std::size_t index, const std::string& text);
  void answer_failure(std::size_t index, const char* sentence);
  void answer_rendered(std::size_t index);

 private:
  PageReads() = default;
  // The request taken for answering, or none when it was answered already.
  const Request* take(std::size_t index);
};

}  // namespace qm::platform_double
