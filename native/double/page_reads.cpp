// Page reads as recorded requests that the test answers.
#include "double/page_reads.h"


#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

PageReads& PageReads::get() {
  static PageReads* reads = [] {
    auto* r = new PageReads();
    Platform::get().also_reset([r] { r->reset(); });
    return r;
  }();
  return *reads;
}

void PageReads::reset() { requests.clear(); }

// Marking the request answered before any callback runs means a callback that answers the same
// index again is ignored.
const PageReads::Request* PageReads::take(std::size_t index) {
  if (index >= requests.size() || requests[index].answered) return nullptr;
  requests[index].answered = true;
  return &requests[index];
}

void PageReads::answer_text(std::size_t index, const std::string& text) {
  // answer_text on a Build check marks it answered but calls nothing, so that check can no longer
  // be answered at all.
  if (const Request* r = take(index); r != nullptr && r->observed != nullptr) {
    // The request is copied before the callback. A callback may add a request, and that can
    // reallocate requests and move the entry r points to.
    const Request request = *r;
    request.observed(request.context, text.c_str(), nullptr);
  }
}

void PageReads::answer_failure(std::size_t index, const char* sentence) {
  const Request* r = take(index);
  if (r == nullptr) return;
  const Request request = *r;
  // A failure reaches whichever callback the request holds: an observation gets a null text with
  // the sentence, a Build check the sentence.
  if (request.observed != nullptr) request.observed(request.context, nullptr, sentence);
  if (request.checked != nullptr) request.checked(request.context, sentence);
}

void PageReads::answer_rendered(std::size_t index) {
  if (const Request* r = take(index); r != nullptr && r->checked != nullptr) {
    const Request request = *r;
    request.checked(request.context, nullptr);
  }
}

}  // namespace qm::platform_double

extern "C" {

void qm_read_passive_page(const char* url, const char* origin, uint32_t width, const char* script, size_t budget,
                          void* context, qm_observation_done done) {
  using qm::platform_double::PageReads;
  PageReads::Request request;
  // Null texts are kept as empty strings, and the thread of the call is noted so tests can check
  // it.
  request.url = url ? url : "";
  request.origin = origin ? origin : "";
  request.width = width;
  request.script = script ? script : "";
  request.budget = budget;
  request.on_main_thread = qm_app_on_main_thread();
  request.context = context;
  request.observed = done;
  PageReads::get().requests.push_back(std::move(request));
}

void qm_verify_passive_build_view(const char* url, const char* origin, uint32_t width, uint32_t height,
                                  const char* script, void* context, qm_build_check_done done) {
  using qm::platform_double::PageReads;
  PageReads::Request request;
  request.build_check = true;
  request.url = url ? url : "";
  request.origin = origin ? origin : "";
  request.width = width;
  request.height = height;
  request.script = script ? script : "";
  request.on_main_thread = qm_app_on_main_thread();
  request.context = context;
  request.checked = done;
  PageReads::get().requests.push_back(std::move(request));
}

}  // extern "C"
