// Page captures as recorded requests that the test answers.
#include "double/capture.h"

#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

// Made once on first use and never destroyed; its reset is chained to Platform::reset, which drops
// waiting captures without calling their callbacks.
Captures& Captures::get() {
  static Captures* captures = [] {
    auto* c = new Captures();
    Platform::get().also_reset([c] { c->reset(); });
    return c;
  }();
  return *captures;
}

void Captures::reset() { requests.clear(); }

void Captures::answer_bytes(std::size_t index, const std::string& bytes) {
  // An index past the end, or one already answered, is ignored, so each callback runs at most
  // once.
  if (index >= requests.size() || requests[index].answered) return;
  requests[index].answered = true;
  // A copy, because the callback may record another capture and reallocate the vector.
  const Request request = requests[index];
  request.done(request.context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), nullptr);
}

void Captures::answer_error(std::size_t index, const char* sentence) {
  if (index >= requests.size() || requests[index].answered) return;
  requests[index].answered = true;
  const Request request = requests[index];
  // A failure hands the callback a null pointer, a size of 0 and the sentence.
  request.done(request.context, nullptr, 0, sentence);
}

}  // namespace qm::platform_double

namespace {

// A script counts only when it is non-null and non-empty.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

extern "C" {

void qm_capture_astro_thumbnail(const char* route, const char* origin, const char* source, const char* script,
                                void* context, qm_capture_done done) {
  using qm::platform_double::Captures;
  // A thumbnail records its source when one is passed and never a width; `scripts` tells whether
  // its one script came non-empty.
  Captures::get().requests.push_back({route ? route : "", origin ? origin : "",
                                      source ? std::optional<std::string>(source) : std::nullopt, std::nullopt,
                                      given(script), qm_app_on_main_thread(), context, done, false});
}

void qm_capture_project_artboard(const char* route, const char* origin, uint32_t width, const char* prepare,
                                 const char* strip, void* context, qm_capture_done done) {
  using qm::platform_double::Captures;
  // An artboard records its width and never a source; `scripts` holds only when both prepare and
  // strip are non-empty.
  Captures::get().requests.push_back({route ? route : "", origin ? origin : "", std::nullopt, width,
                                      given(prepare) && given(strip), qm_app_on_main_thread(), context, done, false});
}

}  // extern "C"
