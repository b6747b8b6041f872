#pragma once
// The double of text measuring (qm/canvas_text.h), with fixed metrics so that tests of the canvas
// core are exact: every character (UTF-8 code point) is 0.5 × size wide, and the line is
// 1.25 × size high. A test may name texts that do not measure. Forgets them with reset().
#include <set>
#include <string>

#include "qm/canvas_text.h"

namespace qm::platform_double {

class CanvasText {
 public:
  // Share of the font size that one character advances, and the line height's share.
  static constexpr double kAdvance = 0.5;
  static constexpr double kLineHeight = 1.25;

  static CanvasText& get();
  void reset();

  // Texts that answer false as a text without extent does.
  std::set<std::string> unmeasurable;
  // How many texts were laid out.
  unsigned long layouts = 0;

 private:
  CanvasText() = default;
};

}  // namespace qm::platform_double
