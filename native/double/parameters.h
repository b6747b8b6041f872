#pragma once
// The double of island parameters (qm/parameters.h): every request is recorded with its input and
// waits until the test answers it with a code, as the page would. Forgets everything with
// Platform::reset (a request still waiting is dropped unanswered).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qm/parameters.h"

namespace qm::platform_double {

class IslandParameters {
 public:
  static IslandParameters& get();
  void reset();

  struct Request {
    qm_webview webview = 0;
    std::string input;
    void* context = nullptr;
    qm_parameters_done done = nullptr;
    bool answered = false;
  };
  std::vector<Request> requests;

  // Answers the i-th request with the code (once; a second answer is ignored).
  void answer(std::size_t index, std::int32_t code);

 private:
  IslandParameters() = default;
};

}  // namespace qm::platform_double
