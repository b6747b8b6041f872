// Text measuring with fixed metrics. Self-contained, so that the fuzz target and the benchmark can
// link it without the rest of the double.
#include "double/canvas_text.h"

#include <cmath>

namespace qm::platform_double {

CanvasText& CanvasText::get() {
  static CanvasText text;
  return text;
}

void CanvasText::reset() { *this = CanvasText(); }

}  // namespace qm::platform_double

extern "C" {

bool qm_canvas_measure_text(const char* text, double* width, double* height, double font_size) {
  using qm::platform_double::CanvasText;
  if (!std::isfinite(font_size) || font_size < 1.0 || font_size > 1024.0) return false;
  if (text == nullptr || width == nullptr || height == nullptr) return false;
  CanvasText& d = CanvasText::get();
  ++d.layouts;
  std::size_t characters = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++characters;
  }
  const bool refused = d.unmeasurable.contains(text);
  *width = refused ? 0.0 : CanvasText::kAdvance * font_size * static_cast<double>(characters);
  *height = CanvasText::kLineHeight * font_size;
  return *width > 0.0 && *height > 0.0;
}

}  // extern "C"
