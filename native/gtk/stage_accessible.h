#pragma once
// The drawing stage for assistive technology on GTK 3: the canvas view's ATK object ("Island
// canvas") and, below it, one accessible object per island, per drawing and per handle of the
// selected drawing, each with its frame on the screen (at least one pixel before clipping to the
// view) and its actions: press selects a drawing; a selected drawing offers "Move Left", "Move
// Right", "Move Up" and "Move Down", its corner handles the four "Resize" actions and its point
// handles the four "Move point" ones. AT-SPI reaches them through GTK's ATK bridge.
//
// The tree follows the stage's accessibility document (qm/stage_accessibility.h). Its objects
// keep their identity while what they stand for stays (an island its place in the scene, a
// drawing its identifier, a handle its number), so an assistive technology may cache them; every
// change is announced as ATK signals: children-changed when islands, drawings or handles come and
// go, bounds-changed when one's frame moves, state-change for selected, showing and focused (the
// selected drawing while the canvas has the keyboard focus), and the name when a label changes.
// Changes are picked up on the view's frame clock once the canvas's accessible exists, whatever
// made them (the page, the mouse, a key, an action), and at once on every query of the canvas's
// children and after every action. Every action goes back to the stage as a message, and its change
// leaves as an ordinary stage event.
//
// What the canvas view does: its class_init calls install(widget_class) so that its accessible is
// the canvas's; once it holds its stage reference it calls attach(view, stage), and attach(view,
// nullptr) before it gives the reference back; Tab and Shift-Tab in the view go to tab(view, shift).
#include <gtk/gtk.h>

#include "qm/stage.h"

namespace qm::gtk::stage_accessible {

inline constexpr const char* kCanvasLabel = "Island canvas";

// The ATK type of the canvas view's accessible (a GtkWidgetAccessible).
GType canvas_accessible_type();

// Makes canvas_accessible_type() the accessible of the view class's widgets.
void install(GtkWidgetClass* view_class);

// The stage whose content the view's accessible shows; borrowed (the view keeps the reference for
// as long as it is attached). nullptr detaches: the canvas has no children then.
void attach(GtkWidget* view, qm_stage* stage);
qm_stage* attached(GtkWidget* view);

// Tab in the canvas (Shift-Tab: backwards): the selection moves to the next drawing; past the last
// one (or before the first) the selection is cleared and the keyboard focus leaves the canvas for
// the window's next widget that takes it. True when the key was used.
bool tab(GtkWidget* view, bool backwards);

}  // namespace qm::gtk::stage_accessible
