// Appearance reads and brand specimens as recorded requests that the test answers.
#include "double/appearance.h"

#include "double/double.h"
#include "qm/app.h"

namespace qm::platform_double {

Observations& Observations::get() {
  // Made once on first use and never destroyed; chaining its reset to the platform's is what makes
  // Platform::reset forget recorded requests.
  static Observations* observations = [] {
    auto* o = new Observations();
    Platform::get().also_reset([o] { o->reset(); });
    return o;
  }();
  return *observations;
}

void Observations::reset() {
  appearances.clear();
  specimens.clear();
}

void Observations::answer_appearance(std::size_t index, const char* result, const char* failure) {
  // An index past the end, or a request already answered, does nothing, so a second answer never
  // reaches the callback.
  if (index >= appearances.size() || appearances[index].answered) return;
  // Marked before the callback runs, so an answer given from inside that callback for the same
  // index is ignored.
  appearances[index].answered = true;
  // A copy, because the callback may record a new request and so reallocate the vector under a
  // reference.
  const Appearance request = appearances[index];
  request.done(request.context, result, failure);
}

void Observations::answer_specimen(std::size_t index, const std::string* png, const char* observation,
                                   const char* error) {
  if (index >= specimens.size() || specimens[index].answered) return;
  specimens[index].answered = true;
  const Specimen request = specimens[index];
  // Without bytes, the callback gets a null pointer and a size of 0.
  request.done(request.context, png ? reinterpret_cast<const std::uint8_t*>(png->data()) : nullptr,
               png ? png->size() : 0, observation, error);
}

}  // namespace qm::platform_double

namespace {
// Null becomes the empty string, so a recorded request does not tell a null text from an empty
// one.
std::string text(const char* t) { return t ? t : ""; }
}  // namespace

extern "C" {

void qm_observe_appearance(const char* url, const char* origin, const char* program, const char* input, void* context,
                           qm_appearance_done done) {
  // The request only records its texts and thread; its callback runs only when the test answers
  // its index.
  qm::platform_double::Observations::get().appearances.push_back(
      {text(url), text(origin), text(program), text(input), qm_app_on_main_thread(), context, done, false});
}

void qm_capture_brand_specimen(const char* page, const char* origin, const char* proof, unsigned sample, bool dark,
                               uint16_t width, const char* program, void* context, qm_brand_done done) {
  qm::platform_double::Observations::get().specimens.push_back({text(page), text(origin), text(proof), text(program),
                                                                sample, dark, width, qm_app_on_main_thread(), context,
                                                                done, false});
}

}  // extern "C"
