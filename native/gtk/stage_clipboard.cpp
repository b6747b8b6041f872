/*
 * Decides from the view's widget whether it owns clipboard actions, and sends copy, cut or paste
 * to the stage only then. The keys are caught on the toplevel window: watch_keys stores one
 * ClipboardKeys on the view as object data and connects the window's key-press, key-release and
 * focus-out handlers, moving them whenever the view's hierarchy changes. A press reaches
 * ClipboardKeys only while the view is the window's focus widget, and releases and focus loss trim
 * its set of held keys so that a repeat can be told from a first press.
 */
#include "gtk/stage_clipboard.h"

#include "gtk/stage_accessible.h"
#include "gtk/stage_keys.h"

namespace qm::gtk::stage_clipboard {

namespace rules = qm::stage_clipboard;

rules::Ownership facts(GtkWidget* view, bool has_stage) {
  rules::Ownership f;
  if (view == nullptr) return f;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  // The view counts as in a window only when its toplevel is some other widget that is a toplevel
  // GtkWindow; otherwise in_window, focused and window_active all stay false.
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

void apply(GtkWidget* view, qm_stage* stage, rules::Action action) {
  if (owns(view, stage != nullptr)) qm_stage_clipboard(stage, static_cast<int>(action), as_canvas_view(view));
}

bool menu_action(GtkWidget* focus, rules::Action action) {
  qm_stage* stage = stage_accessible::attached(focus);
  // With no stage attached the menu keeps its own handling; true means the canvas took the action
  // even when apply sent nothing because the view did not own clipboard actions.
  if (stage == nullptr) return false;
  apply(focus, stage, action);
  return true;
}

namespace {

constexpr const char* kWatchKey = "qm-stage-clipboard-keys";

gboolean window_key_press(GtkWidget* window, GdkEventKey* event, gpointer view) {
  auto* keys = static_cast<ClipboardKeys*>(g_object_get_data(G_OBJECT(view), kWatchKey));
  auto* widget = static_cast<GtkWidget*>(view);
  // While another widget has the focus the key goes on to the window's accelerators untouched.
  if (keys == nullptr || gtk_window_get_focus(GTK_WINDOW(window)) != widget) return FALSE;
  return keys->press(widget, stage_accessible::attached(widget), event) ? TRUE : FALSE;
}

gboolean window_key_release(GtkWidget*, GdkEventKey* event, gpointer view) {
  // Returning FALSE lets the release and focus-out reach the window's other handlers as usual.
  if (auto* keys = static_cast<ClipboardKeys*>(g_object_get_data(G_OBJECT(view), kWatchKey))) keys->release(event);
  return FALSE;
}

gboolean window_focus_out(GtkWidget*, GdkEvent*, gpointer view) {
  if (auto* keys = static_cast<ClipboardKeys*>(g_object_get_data(G_OBJECT(view), kWatchKey))) keys->clear();
  return FALSE;
}

void follow_window(GtkWidget* view, GtkWidget* previous, gpointer) {
  // The old window's handlers are found by the view as their user data, so a move leaves none
  // behind.
  if (previous != nullptr && GTK_IS_WINDOW(previous)) g_signal_handlers_disconnect_by_data(previous, view);
  GtkWidget* top = gtk_widget_get_toplevel(view);
  // Not yet in a window: nothing is connected until a later hierarchy change.
  if (top == view || !GTK_IS_WINDOW(top)) return;
  // Connected on the view's behalf: they go when the view does.
  g_signal_connect_object(top, "key-press-event", G_CALLBACK(window_key_press), view, GConnectFlags{});
  g_signal_connect_object(top, "key-release-event", G_CALLBACK(window_key_release), view, GConnectFlags{});
  g_signal_connect_object(top, "focus-out-event", G_CALLBACK(window_focus_out), view, GConnectFlags{});
}

}  // namespace

void watch_keys(GtkWidget* view) {
  // A second call is a no-op, so the window handlers are never connected twice.
  if (view == nullptr || g_object_get_data(G_OBJECT(view), kWatchKey) != nullptr) return;
  g_object_set_data_full(G_OBJECT(view), kWatchKey, new ClipboardKeys(),
                         [](gpointer keys) { delete static_cast<ClipboardKeys*>(keys); });
  g_signal_connect(view, "hierarchy-changed", G_CALLBACK(follow_window), nullptr);
  // Connects at once for a view that is already in a window.
  follow_window(view, nullptr, nullptr);
}

bool ClipboardKeys::press(GtkWidget* view, qm_stage* stage, const GdkEventKey* event) {
  if (view == nullptr || event == nullptr) return false;
  // X repeats a held key as presses without releases in between.
  const bool repeat = !held_.insert(event->hardware_keycode).second;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkWindow* view_window = top != nullptr ? gtk_widget_get_window(top) : nullptr;
  // A key whose event window belongs to another toplevel is passed to the rules with
  // in_view_window false.
  const bool in_view_window =
      event->window != nullptr && view_window != nullptr && gdk_window_get_toplevel(event->window) == view_window;
  const rules::KeyPress key{stage_keys::shortcut_flags(static_cast<GdkModifierType>(event->state)),
                            static_cast<char32_t>(gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval))),
                            in_view_window, repeat};
  const rules::KeyAnswer answer = rules::clipboard_key(key);
  if (answer.action) apply(view, stage, *answer.action);
  // handled can be true with no action applied, such as for a repeat, which is still swallowed.
  return answer.handled;
}

void ClipboardKeys::release(const GdkEventKey* event) {
  if (event != nullptr) held_.erase(event->hardware_keycode);
}

}  // namespace qm::gtk::stage_clipboard
