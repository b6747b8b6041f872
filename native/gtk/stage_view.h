#pragma once
// What the rest of the GTK layer asks of the drawing stage's canvas view: the frame layer
// re-masks a preview frame's clip with the stage's current cut-outs whenever the clip is placed,
// hidden or given a card. Main thread only.
#include <gtk/gtk.h>

#include "qm/types.h"

namespace qm::gtk {

// Gathers the cut-outs of `window`'s canvas view and rewrites the clip's holes with them through
// qm_frame_refresh_mask: with the stage visible and its rectangles while a canvas view is shown,
// else with the stage hidden and no rectangles.
void qm_stage_mask_frame(qm_window window, GtkWidget* clip);

}  // namespace qm::gtk
