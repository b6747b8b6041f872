// The frame script runner backed by records.
#include "double/stage_frame_dom.h"

#include "double/double.h"
#include "support/json.h"

namespace qm::platform_double {

// Made once and never destroyed; its reset is hooked into Platform's reset at creation.
StageFrameRuns& StageFrameRuns::get() {
  static StageFrameRuns* runs = [] {
    auto* r = new StageFrameRuns();
    Platform::get().also_reset([r] { r->reset(); });
    return r;
  }();
  return *runs;
}

// The list is cleared before any callback runs, so a run started from a callback survives the
// reset, and answered runs are simply forgotten.
void StageFrameRuns::reset() {
  std::vector<Run> waiting_runs;
  for (const Run& r : runs) {
    if (!r.answered) waiting_runs.push_back(r);
  }
  runs.clear();
  for (const Run& r : waiting_runs) r.done(r.context, nullptr, QM_STAGE_FRAME_FAILED);
}

// An unknown or answered index is ignored; the run is copied before done, which may add runs and
// move the vector.
void StageFrameRuns::answer(std::size_t index, const char* json, const char* error) {
  if (index >= runs.size() || runs[index].answered) return;
  runs[index].answered = true;
  const Run run = runs[index];
  run.done(run.context, json, json == nullptr ? error : nullptr);
}

std::size_t StageFrameRuns::waiting() const {
  std::size_t n = 0;
  for (const Run& r : runs) n += r.answered ? 0 : 1;
  return n;
}

}  // namespace qm::platform_double

extern "C" {

void qm_stage_frame_dom(qm_webview webview, const char* script, const char* expected, const char* operation,
                        const char* input, void* context, qm_stage_frame_done done) {
  // Without a callback nothing is recorded.
  if (done == nullptr) return;
  // Input must be JSON before anything else is checked; these failures answer at once and record
  // nothing.
  if (input == nullptr || !qm::json::read(input)) return done(context, nullptr, QM_STAGE_FRAME_BAD_ARGUMENTS);
  if (qm::platform_double::Platform::get().webview(webview) == nullptr || script == nullptr || expected == nullptr ||
      operation == nullptr) {
    return done(context, nullptr, QM_STAGE_FRAME_FAILED);
  }
  qm::platform_double::StageFrameRuns::get().runs.push_back({webview, script, expected, operation, input, false,
                                                             context, done});
}

}  // extern "C"
