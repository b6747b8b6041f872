#pragma once
// Clicks through a view laid over the shell: the input shape of the overlay's own window for one
// of its children (a frame clip, the drawing stage), which is what lets a click in a hole reach
// the view below; shaping the child itself would leave the overlay's window taking the click.
#include <gdk/gdk.h>

#include <span>

#include "qm/types.h"

namespace qm::gtk {

// Gives `window` (width x height pixels) an input area of all its pixels minus the holes, given in
// coordinates where (origin_x, origin_y) is the window's top-left corner. A pixel is in a hole when
// its position is (minimum edges inside, maximum edges outside). No holes: the whole window.
void shape_window_input(GdkWindow* window, int width, int height, std::span<const qm_rect> holes, int origin_x,
                        int origin_y);

}  // namespace qm::gtk
