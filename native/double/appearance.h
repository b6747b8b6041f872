#pragma once
// The double of the appearance read and of brand specimens (qm/appearance.h): every request the
// core makes is recorded with its texts and waits until the test answers it, as the platform's
// reader would. Forgets everything with Platform::reset (a request still waiting is dropped).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qm/appearance.h"

namespace qm::platform_double {

class Observations {
 public:
  static Observations& get();
  void reset();

  struct Appearance {
    std::string url, origin, program, input;
    bool on_main_thread = false;
    void* context = nullptr;
    qm_appearance_done done = nullptr;
    bool answered = false;
  };
  struct Specimen {
    std::string page, origin, proof, program;
    unsigned sample = 0;
    bool dark = false;
    std::uint16_t width = 0;
    bool on_main_thread = false;
    void* context = nullptr;
    qm_brand_done done = nullptr;
    bool answered = false;
  };
  std::vector<Appearance> appearances;
  std::vector<Specimen> specimens;

  // Answers the i-th request (once; a later answer is ignored). Null texts pass as null.
  void answer_appearance(std::size_t index, const char* result, const char* failure);
  void answer_specimen(std::size_t index, const std::string* png, const char* observation, const char* error);

 private:
  Observations() = default;
};

}  // namespace qm::platform_double
