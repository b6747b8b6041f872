// Top-level windows: a GtkWindow whose content is a GtkOverlay, so that child webviews can be laid
// over it at rectangles of their own.
#include <gdk/gdkwayland.h>

#include <cmath>
#include <unordered_map>

#include "internal.h"
#include "qm/window.h"

namespace qm::gtk {
namespace {

std::unordered_map<qm_window, WindowEntry*> g_windows;
qm_window g_next_window = 1;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer raw) {
  auto* entry = static_cast<WindowEntry*>(raw);
  if (entry->events.close_requested && entry->events.close_requested(entry->events.context)) return TRUE;
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer raw) {
  auto* entry = static_cast<WindowEntry*>(raw);
  if (entry->events.scale_changed) entry->events.scale_changed(entry->events.context);
}

// GTK gives a Wayland window the program's name as its application id, each time the window is
// shown (a window shown again is a new one to the compositor); the application's own replaces it
// before anything of the window is on screen.
void carry_identifier(GtkWidget* window, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  const std::string& identifier = application_identifier();
  if (gdk != nullptr && GDK_IS_WAYLAND_WINDOW(gdk) && !identifier.empty()) {
    gdk_wayland_window_set_application_id(gdk, identifier.c_str());
  }
}

void on_destroy(GtkWidget*, gpointer raw) {
  auto* entry = static_cast<WindowEntry*>(raw);
  g_windows.erase(entry->id);
  g_signal_handlers_disconnect_by_data(entry->overlay, entry);
  g_signal_handlers_disconnect_by_func(entry->window, reinterpret_cast<gpointer>(on_scale_factor), entry);
  const qm_window_events events = entry->events;
  if (entry->background) g_object_unref(entry->background);
  delete entry;
  if (events.destroyed) events.destroyed(events.context);
  if (events.release) events.release(events.context);
}

void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer raw) {
  auto* entry = static_cast<WindowEntry*>(raw);
  if (entry->events.resized) entry->events.resized(entry->events.context, allocation->width, allocation->height);
}

// Places each webview at its rectangle; one that follows the window keeps its share of the
// window's content as the content grows or shrinks.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out, gpointer raw) {
  auto* entry = static_cast<WindowEntry*>(raw);
  WebviewEntry* webview = WEBKIT_IS_WEB_VIEW(child) ? find_webview(WEBKIT_WEB_VIEW(child)) : nullptr;
  if (webview == nullptr) return FALSE;
  qm_rect r = webview->bounds;
  if (webview->auto_resize && entry->initial_width > 0 && entry->initial_height > 0) {
    const double sx = gtk_widget_get_allocated_width(GTK_WIDGET(overlay)) / entry->initial_width;
    const double sy = gtk_widget_get_allocated_height(GTK_WIDGET(overlay)) / entry->initial_height;
    r = qm_rect{r.x * sx, r.y * sy, r.width * sx, r.height * sy};
  }
  out->x = static_cast<int>(std::lround(r.x));
  out->y = static_cast<int>(std::lround(r.y));
  out->width = static_cast<int>(std::lround(r.width));
  out->height = static_cast<int>(std::lround(r.height));
  return TRUE;
}

// Draws the content's children in the overlay's own order, the main child first: the order in which
// the overlay stacks their windows, and so the order their clicks go by. GTK 3's container drawing
// instead sorts children by the place of each child's own window among that window's siblings, and
// those places do not compare across the overlay's children: a webview is ranked inside the window
// the overlay made for it (always first there), a window-less child (a frame's clip, the drawing
// stage, a label) by that window's place among all of them. As soon as a later child stacked above
// a frame's clip, the clip ranked as deeper than the shell and was drawn first, and the shell drawn
// after it covered the frame's page.
gboolean draw_in_order(GtkWidget* overlay, cairo_t* cr, gpointer) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* l = children; l != nullptr; l = l->next) {
    gtk_container_propagate_draw(GTK_CONTAINER(overlay), static_cast<GtkWidget*>(l->data), cr);
  }
  g_list_free(children);
  return TRUE;
}

}  // namespace

WindowEntry* find_window(qm_window id) {
  const auto it = g_windows.find(id);
  return it == g_windows.end() ? nullptr : it->second;
}

}  // namespace qm::gtk

using qm::gtk::WindowEntry;

extern "C" {

qm_window qm_window_create(const char* title, double width, double height, double min_width, double min_height,
                           const qm_window_events* events) {
  if (events == nullptr || !(width > 0) || !(height > 0)) return 0;
  auto* entry = new WindowEntry;
  entry->id = qm::gtk::g_next_window++;
  entry->events = *events;
  entry->initial_width = width;
  entry->initial_height = height;
  entry->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(entry->window, title ? title : "");
  gtk_window_set_default_size(entry->window, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  entry->overlay = GTK_OVERLAY(gtk_overlay_new());
  GtkWidget* base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(base, static_cast<int>(std::lround(min_width)), static_cast<int>(std::lround(min_height)));
  gtk_container_add(GTK_CONTAINER(entry->overlay), base);
  entry->column = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(entry->column, GTK_WIDGET(entry->overlay), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(entry->column));
  gtk_widget_show(base);
  gtk_widget_show(GTK_WIDGET(entry->overlay));
  gtk_widget_show(GTK_WIDGET(entry->column));
  g_signal_connect(entry->window, "delete-event", G_CALLBACK(qm::gtk::on_delete), entry);
  g_signal_connect(entry->window, "destroy", G_CALLBACK(qm::gtk::on_destroy), entry);
  g_signal_connect_after(entry->window, "map", G_CALLBACK(qm::gtk::carry_identifier), nullptr);
  g_signal_connect(entry->overlay, "size-allocate", G_CALLBACK(qm::gtk::on_size_allocate), entry);
  g_signal_connect(entry->window, "notify::scale-factor", G_CALLBACK(qm::gtk::on_scale_factor), entry);
  g_signal_connect(entry->overlay, "get-child-position", G_CALLBACK(qm::gtk::on_child_position), entry);
  g_signal_connect(entry->overlay, "draw", G_CALLBACK(qm::gtk::draw_in_order), nullptr);
  // A hidden window is laid out only once realized: without it its webviews have no size, and
  // their pages cannot be laid out (nor judged ready to show) before the window appears.
  gtk_widget_realize(GTK_WIDGET(entry->window));
  qm::gtk::g_windows.emplace(entry->id, entry);
  return entry->id;
}

void qm_window_show(qm_window window) {
  if (WindowEntry* e = qm::gtk::find_window(window)) gtk_window_present(e->window);
}

bool qm_window_is_visible(qm_window window) {
  WindowEntry* e = qm::gtk::find_window(window);
  return e != nullptr && gtk_widget_get_visible(GTK_WIDGET(e->window));
}

void qm_window_request_close(qm_window window) {
  if (WindowEntry* e = qm::gtk::find_window(window)) gtk_window_close(e->window);
}

void qm_window_destroy(qm_window window) {
  if (WindowEntry* e = qm::gtk::find_window(window)) gtk_widget_destroy(GTK_WIDGET(e->window));
}

bool qm_window_is_focused(qm_window window, bool* focused) {
  qm::gtk::WindowEntry* w = qm::gtk::find_window(window);
  if (w == nullptr || focused == nullptr) return false;
  *focused = gtk_window_is_active(w->window);
  return true;
}

}  // extern "C"
