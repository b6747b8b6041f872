#pragma once
// The canvas view's copy, cut and paste on GTK: the facts that decide whether the view owns
// clipboard actions, read from its widget, and the handling of Control-C, Control-X and Control-V
// (Control plays Command's part, as in the menu) with key repeats swallowed.
//
// GTK runs a window's accelerators before the focused widget sees a key, and the menu binds
// Control-C, -X and -V to its own Copy, Cut and Paste: so the view's clipboard keys are taken on the
// window, ahead of them, by watch_keys(view). The menu's items route to apply() when the view has
// the focus. Both read the view's stage from stage_accessible::attach.
#include <gtk/gtk.h>

#include <set>

#include "common/stage_clipboard.h"
#include "qm/clipboard.h"

namespace qm::gtk::stage_clipboard {

// The ownership facts of the view's widget; `has_stage` is whether the view holds its stage.
qm::stage_clipboard::Ownership facts(GtkWidget* view, bool has_stage);

// Whether the view owns clipboard actions now.
bool owns(GtkWidget* view, bool has_stage);

// applyClipboardAction: the action goes to the stage only while the view owns clipboard actions.
void apply(GtkWidget* view, qm_stage* stage, qm::stage_clipboard::Action action);

// For the menu's Copy, Cut and Paste: true when `focus` is a canvas view with a stage attached, in
// which case the action went to apply().
bool menu_action(GtkWidget* focus, qm::stage_clipboard::Action action);

// Takes the view's clipboard keys on whichever window holds it, before that window's accelerators,
// while the view is the window's focus widget. Once per view; it follows the view to a new window.
void watch_keys(GtkWidget* view);

// The view as the clipboard surface names it.
inline qm_canvas_view* as_canvas_view(GtkWidget* view) { return reinterpret_cast<qm_canvas_view*>(view); }

class ClipboardKeys {
 public:
  // From the view's key-press handler, before anything else: true when the press was a clipboard
  // key and the handler stops there. A first press applies the action when the view owns clipboard
  // actions; a repeat of a held key does nothing.
  bool press(GtkWidget* view, qm_stage* stage, const GdkEventKey* event);
  // From the view's key-release handler: the key is no longer held.
  void release(const GdkEventKey* event);
  // The window lost the keyboard: no release will come for the keys held now.
  void clear() { held_.clear(); }

 private:
  std::set<guint16> held_;  // hardware key codes pressed and not yet released
};

}  // namespace qm::gtk::stage_clipboard
