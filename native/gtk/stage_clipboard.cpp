#include "gtk/stage_clipboard.h"

#include "gtk/stage_keys.h"

namespace qm::gtk::stage_clipboard {

namespace rules = qm::stage_clipboard;

rules::Ownership facts(GtkWidget* view, bool has_stage) {
  rules::Ownership f;
  if (view == nullptr) return f;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GtkWindow* window = top != view && GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  f.in_window = window != nullptr;
  f.focused = window != nullptr && gtk_window_get_focus(window) == view;
  f.has_stage = has_stage;
  // Visible counts its ancestors too; mapped means it is on screen now.
  f.shown = gtk_widget_is_visible(view) && gtk_widget_get_mapped(view);
  GtkAllocation a{};
  gtk_widget_get_allocation(view, &a);
  f.has_area = a.width > 0 && a.height > 0;
  f.window_active = window != nullptr && gtk_window_is_active(window);
  return f;
}

bool owns(GtkWidget* view, bool has_stage) { return rules::owns(facts(view, has_stage)); }

bool ClipboardKeys::press(GtkWidget* view, qm_stage* stage, const GdkEventKey* event) {
  if (view == nullptr || event == nullptr) return false;
  // X repeats a held key as presses without releases in between.
  const bool repeat = !held_.insert(event->hardware_keycode).second;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkWindow* view_window = top != nullptr ? gtk_widget_get_window(top) : nullptr;
  const bool in_view_window =
      event->window != nullptr && view_window != nullptr && gdk_window_get_toplevel(event->window) == view_window;
  const rules::KeyPress key{stage_keys::shortcut_flags(static_cast<GdkModifierType>(event->state)),
                            static_cast<char32_t>(gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval))),
                            in_view_window, repeat};
  const rules::KeyAnswer answer = rules::clipboard_key(key);
  if (answer.action && owns(view, stage != nullptr)) {
    qm_stage_clipboard(stage, static_cast<int>(*answer.action), as_canvas_view(view));
  }
  return answer.handled;
}

void ClipboardKeys::release(const GdkEventKey* event) {
  if (event != nullptr) held_.erase(event->hardware_keycode);
}

}  // namespace qm::gtk::stage_clipboard
