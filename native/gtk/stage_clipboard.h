#pragma once
// The canvas view's copy, cut and paste on GTK: the facts that decide whether the view owns
// clipboard actions, read from its widget, and the handling of Control-C, Control-X and Control-V
// (Control plays Command's part, as in the menu) with key repeats swallowed. The view keeps one
// ClipboardKeys and asks it first in its key handlers.
#include <gtk/gtk.h>

#include <set>

#include "common/stage_clipboard.h"
#include "qm/clipboard.h"

namespace qm::gtk::stage_clipboard {

// The ownership facts of the view's widget; `has_stage` is whether the view holds its stage.
qm::stage_clipboard::Ownership facts(GtkWidget* view, bool has_stage);

// Whether the view owns clipboard actions now.
bool owns(GtkWidget* view, bool has_stage);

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

 private:
  std::set<guint16> held_;  // hardware key codes pressed and not yet released
};

}  // namespace qm::gtk::stage_clipboard
