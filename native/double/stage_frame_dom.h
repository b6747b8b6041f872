#pragma once
// The double of the frame script runner (qm/stage_frame_dom.h): every run is recorded with its
// script, expected URL, operation and input, and a test answers it with JSON text or a sentence.
// Bad input is answered at once, as the platform does. Forgets everything with Platform::reset,
// answering runs still waiting with the evaluation's failure so that their contexts are given back.
#include <cstddef>
#include <string>
#include <vector>

#include "qm/stage_frame_dom.h"

namespace qm::platform_double {

class StageFrameRuns {
 public:
  static StageFrameRuns& get();
  void reset();

  struct Run {
    qm_webview webview = 0;
    std::string script;
    std::string expected;
    std::string operation;
    std::string input;
    bool answered = false;
    void* context = nullptr;
    qm_stage_frame_done done = nullptr;
  };
  std::vector<Run> runs;

  // Answers the run with this index, once: with JSON text, or (json NULL) with the error.
  void answer(std::size_t index, const char* json, const char* error = nullptr);
  // Runs not answered yet.
  std::size_t waiting() const;

 private:
  StageFrameRuns() = default;
};

}  // namespace qm::platform_double
