// Island parameters as recorded requests that the test answers.
#include "double/parameters.h"

#include "double/double.h"

namespace qm::platform_double {

// The instance is made on the heap at the first call and never destroyed. At that same first call
// its reset is hooked into Platform::reset, so a later platform reset clears the requests too.
IslandParameters& IslandParameters::get() {
  static IslandParameters* parameters = [] {
    auto* p = new IslandParameters();
    Platform::get().also_reset([p] { p->reset(); });
    return p;
  }();
  return *parameters;
}

void IslandParameters::reset() { requests.clear(); }

// An index out of range, or a request already answered, is ignored. The request is copied before
// done runs, so a done that records a new request cannot leave it reading from a grown vector.
void IslandParameters::answer(std::size_t index, std::int32_t code) {
  if (index >= requests.size() || requests[index].answered) return;
  requests[index].answered = true;
  const Request request = requests[index];
  request.done(request.context, code);
}

}  // namespace qm::platform_double

// A null input is stored as an empty string. The request then waits, unanswered, until the test
// calls answer.
extern "C" void qm_apply_island_parameters(qm_webview webview, const char* input, void* context,
                                           qm_parameters_done done) {
  qm::platform_double::IslandParameters::get().requests.push_back({webview, input ? input : "", context, done, false});
}
