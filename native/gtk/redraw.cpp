// Partial redraws of webviews. WebKitGTK 2.50 draws its shared-memory buffers into a GTK 3 widget
// with the vertical flip applied before the clip: of an exposed area it repaints only the part that
// overlaps the area's mirror image about the view's horizontal centre line, and leaves the rest
// with the window's background or stale pixels (the strip a moved frame leaves behind, the edges of
// a frame's holes). An area that is its own mirror image comes out right, so every webview's
// drawing goes through a handler that widens a lopsided area to the smallest band around it that
// is its own mirror image, lets WebKit paint that band into a surface of its own and paints the
// surface through the real clip.
#include <algorithm>

#include "internal.h"

namespace qm::gtk {
namespace {

// Runs before WebKit's own handler ("draw" runs its class handler last).
gboolean draw_symmetric(GtkWidget* widget, cairo_t* cr, gpointer) {
  GdkRectangle area;
  if (!gdk_cairo_get_clip_rectangle(cr, &area)) return FALSE;
  const int height = gtk_widget_get_allocated_height(widget);
  const int above = area.y;
  const int below = height - (area.y + area.height);
  if (above == below) return FALSE;
  // The band from the nearer margin to its mirror holds the area and its mirror image, and is its
  // own mirror image; the flip does not move anything sideways, so the area's columns suffice.
  const int top = std::max(0, std::min(above, below));
  const int band = height - 2 * top;
  if (band <= 0 || area.width <= 0) return FALSE;
  cairo_surface_t* scratch =
      cairo_surface_create_similar(cairo_get_target(cr), CAIRO_CONTENT_COLOR_ALPHA, area.width, band);
  if (cairo_surface_status(scratch) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(scratch);
    return FALSE;
  }
  cairo_t* scratch_cr = cairo_create(scratch);
  cairo_translate(scratch_cr, -area.x, -top);
  GTK_WIDGET_GET_CLASS(widget)->draw(widget, scratch_cr);
  cairo_destroy(scratch_cr);
  cairo_save(cr);
  cairo_set_source_surface(cr, scratch, area.x, top);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(scratch);
  return TRUE;
}

}  // namespace

void mend_partial_redraws(WebKitWebView* view) { g_signal_connect(view, "draw", G_CALLBACK(draw_symmetric), nullptr); }

}  // namespace qm::gtk
