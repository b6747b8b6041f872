#pragma once
// The double of page captures (qm/passive_page.h): every thumbnail, cover and artboard the core
// asks for is recorded with its texts and waits until the test answers it with bytes or a sentence,
// as the platform's reader would. Forgets everything with Platform::reset (a capture still waiting
// is dropped unanswered).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/passive_page.h"

namespace qm::platform_double {

class Captures {
 public:
  static Captures& get();
  void reset();

  struct Request {
    std::string route;
    std::string origin;
    std::optional<std::string> source;  // a cover's source file
    std::optional<std::uint32_t> width;  // an artboard's width
    bool scripts = false;                // the page scripts came along, none of them empty
    bool on_main_thread = false;
    void* context = nullptr;
    qm_capture_done done = nullptr;
    bool answered = false;
  };
  std::vector<Request> requests;

  // Answers the i-th capture (once; a second answer is ignored).
  void answer_bytes(std::size_t index, const std::string& bytes);
  void answer_error(std::size_t index, const char* sentence);

 private:
  Captures() = default;
};

}  // namespace qm::platform_double
