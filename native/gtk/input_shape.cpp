/*
 * Sets a GDK window's input shape to its full width x height minus the given holes, so that clicks
 * inside a hole fall through to whatever lies below. The holes are rounded to whole pixels and
 * shifted by the origin, then subtracted from the window's rectangle in one operation. An empty
 * list clears the input shape.
 */
#include "gtk/input_shape.h"

#include <cmath>
#include <vector>

namespace qm::gtk {

void shape_window_input(GdkWindow* window, int width, int height, std::span<const qm_rect> holes, int origin_x,
                        int origin_y) {
  if (holes.empty()) {
    gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
    return;
  }
  std::vector<cairo_rectangle_int_t> cuts;
  cuts.reserve(holes.size());
  for (const qm_rect& h : holes) {
    // Both edges are rounded up. For example, a hole with x 10.2 and width 5.5 at origin_x 4 gives
    // x0 = 11 - 4 = 7 and x1 = ceil(15.7) - 4 = 12, a cut 5 pixels wide.
    const int x0 = static_cast<int>(std::ceil(h.x)) - origin_x;
    const int y0 = static_cast<int>(std::ceil(h.y)) - origin_y;
    const int x1 = static_cast<int>(std::ceil(h.x + h.width)) - origin_x;
    const int y1 = static_cast<int>(std::ceil(h.y + h.height)) - origin_y;
    // A hole that rounds to nothing is skipped: x 10.2 with width 0.3 gives ceil 11 on both edges.
    if (x1 > x0 && y1 > y0) cuts.push_back(cairo_rectangle_int_t{x0, y0, x1 - x0, y1 - y0});
  }
  const cairo_rectangle_int_t all{0, 0, width, height};
  // The union in one go: subtracting thousands of content regions one by one costs their square.
  cairo_region_t* cut = cairo_region_create_rectangles(cuts.data(), static_cast<int>(cuts.size()));
  cairo_region_t* region = cairo_region_create_rectangle(&all);
  cairo_region_subtract(region, cut);
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
  cairo_region_destroy(cut);
}

}  // namespace qm::gtk
