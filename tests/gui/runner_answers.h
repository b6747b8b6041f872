#pragma once
// What the page-script runners answered in a gui test: each answer as the JSON text, or "error: "
// and the sentence; the runners' completion is `take`, with the record as its context.
#include <string>
#include <vector>

namespace qm::gui_test {

struct Answers {
  std::vector<std::string> got;
  static void take(void* context, const char* json, const char* error) {
    static_cast<Answers*>(context)->got.push_back(json != nullptr ? std::string(json) : "error: " + std::string(error));
  }
};

}  // namespace qm::gui_test
