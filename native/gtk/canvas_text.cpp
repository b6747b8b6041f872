// Stage labels measured with Pango. "Arial" resolves through fontconfig to a metric-compatible
// font (Liberation Sans), so widths match the page's.
#include <cmath>

#include <pango/pangocairo.h>

#include "canvas_line.h"
#include "qm/canvas_text.h"

namespace qm::gtk {
namespace {

constexpr char kFamily[] = "Arial";
constexpr double kSizeMin = 1.0;
constexpr double kSizeMax = 1024.0;

// One Pango context per thread (a font map must not be shared between threads), made once and
// kept for the thread's life: metrics are unhinted and glyph positions unrounded, so a label's
// width is the font's own advance at any size rather than a pixel grid's.
PangoContext* line_context() {
  thread_local PangoContext* context = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }();
  return context;
}

}  // namespace

PangoLayout* canvas_line(const char* text, double font_size) {
  PangoLayout* layout = pango_layout_new(line_context());
  PangoFontDescription* font = pango_font_description_from_string(kFamily);
  pango_font_description_set_absolute_size(font, font_size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

}  // namespace qm::gtk

extern "C" {

bool qm_canvas_measure_text(const char* text, double* width, double* height, double font_size) {
  if (!std::isfinite(font_size) || font_size < qm::gtk::kSizeMin || font_size > qm::gtk::kSizeMax) return false;
  if (text == nullptr || width == nullptr || height == nullptr) return false;
  PangoLayout* layout = qm::gtk::canvas_line(text, font_size);
  PangoRectangle logical{};
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logical);
  g_object_unref(layout);
  // The logical rectangle of one line spans the font's ascent and descent, without leading; its
  // width is the advance of the laid-out glyphs.
  *width = static_cast<double>(logical.width) / PANGO_SCALE;
  *height = static_cast<double>(logical.height) / PANGO_SCALE;
  return *width > 0.0 && *height > 0.0;
}

}  // extern "C"
