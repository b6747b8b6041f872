// Files dragged from other applications onto a webview. WebKit's own drag handlers are class
// handlers that claim every drag, and left alone WebKit may load a dropped file in the main frame.
// Handlers connected before them take the drags that carry a URI list and started outside this
// process; drags that start in the page (which have a source widget here) pass on to WebKit, so
// the page's own drag and drop keeps working.
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "qm/drops.h"

namespace qm::gtk {
namespace {

struct DropTarget {
  qm_drop_hooks hooks{};
  // Where the drop landed: the data request that follows it is answered at another point (WebKit's
  // own early request comes at 0,0).
  double x = 0, y = 0;
  bool dropping = false;
};

constexpr const char* kTargetKey = "qm-drop-target";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* l = gdk_drag_context_list_targets(context); l != nullptr; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
  }
  return false;
}

// The file a URI names on this machine, or "" when it names none. A file URI with a host other
// than "localhost" names a file of that host: its path read here would be another file, or one the
// sender has no business handing us.
std::string local_file_name(const char* uri) {
  gchar* host = nullptr;
  gchar* name = g_filename_from_uri(uri, &host, nullptr);
  const bool local = name != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
  std::string out = local ? name : "";
  g_free(host);
  g_free(name);
  return out;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!external_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (external_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer raw) {
  if (!external_file_drag(context)) return FALSE;
  auto* target = static_cast<DropTarget*>(raw);
  target->x = x;
  target->y = y;
  target->dropping = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer raw) {
  if (!external_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* target = static_cast<DropTarget*>(raw);
  if (!target->dropping) return;
  target->dropping = false;
  std::vector<std::string> names;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // An item that is no local file still counts as dropped, with no name.
      names.push_back(local_file_name(*u));
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  std::vector<qm_dropped_item> items;
  items.reserve(names.size());
  for (const auto& n : names) items.push_back({n.data(), n.size()});
  target->hooks.dropped(target->hooks.context, items.data(), items.size(), target->x, target->y);
}

void forget(gpointer raw) {
  auto* target = static_cast<DropTarget*>(raw);
  if (target->hooks.release != nullptr) target->hooks.release(target->hooks.context);
  delete target;
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

bool qm_webview_observe_drops(qm_webview webview, const qm_drop_hooks* hooks) {
  qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(webview);
  if (entry == nullptr || hooks == nullptr || hooks->dropped == nullptr ||
      g_object_get_data(G_OBJECT(entry->view), qm::gtk::kTargetKey) != nullptr) {
    return false;
  }
  auto* target = new qm::gtk::DropTarget{*hooks};
  // The hooks' context goes back when the view goes.
  g_object_set_data_full(G_OBJECT(entry->view), qm::gtk::kTargetKey, target, qm::gtk::forget);
  entry->refuse_file_navigation = true;
  // Plain connections run before WebKit's class handlers; connected after, they would never run.
  g_signal_connect(entry->view, "drag-motion", G_CALLBACK(qm::gtk::on_motion), target);
  g_signal_connect(entry->view, "drag-leave", G_CALLBACK(qm::gtk::on_leave), target);
  g_signal_connect(entry->view, "drag-drop", G_CALLBACK(qm::gtk::on_drop), target);
  g_signal_connect(entry->view, "drag-data-received", G_CALLBACK(qm::gtk::on_data), target);
  return true;
}

}  // extern "C"
