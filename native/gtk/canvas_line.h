#pragma once
// The one-line layout of a stage label: the stage's one font ("Arial") at a size in world units,
// unhinted so that sizes scale with the font size. Measuring and rasterising both start here.
#include <pango/pango.h>

namespace qm::gtk {

// A new layout of `text` (NUL-terminated UTF-8) on one line; the caller releases it with
// g_object_unref. The layout draws in the source colour of the cairo context it is shown on.
PangoLayout* canvas_line(const char* text, double font_size);

}  // namespace qm::gtk
