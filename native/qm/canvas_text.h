#pragma once
// Text measuring for the drawing stage: the size of one label laid out on one line in the stage's
// one font ("Arial"). The canvas core uses it for the bounds of text drawings.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Any thread; a pure function of its arguments. True with the typographic width and the height
// (ascent + descent, leading excluded) of `text` (NUL-terminated UTF-8) on one line at
// `font_size`, when the size is finite and within 1..1024, `text`, `width` and `height` are given
// and both results are greater than 0. False otherwise; the outputs are then written only when the
// text was laid out.
bool qm_canvas_measure_text(const char* text, double* width, double* height, double font_size);

#ifdef __cplusplus
}
#endif
