// The agency icon of a window: the PNG decoded with GdkPixbuf's PNG loader only, composed into
// 256 and 512 pixel squares with cairo, and set as the window's icon list while the window is on
// screen. A holder attached to the GtkWindow keeps the composed icons and follows the window.
#include <algorithm>

#include "internal.h"
#include "qm/dock.h"

namespace qm::gtk {
namespace {

constexpr char kHolderKey[] = "qm-agency-dock";
// Sides of the composed icons, and the share of the square the image's longer side fills.
constexpr int kIconSides[] = {256, 512};
constexpr double kImageShare = 0.8;
constexpr int kMaxDecodedSide = 512;

struct AgencyDock {
  GtkWindow* window = nullptr;  // none once the window is being destroyed
  GList* image = nullptr;       // the composed icons (owned), or none for the default icon
};

void set_image(AgencyDock& holder, GList* image) {
  g_list_free_full(holder.image, g_object_unref);
  holder.image = image;
}

// The custom icon while the window is visible and not minimised; the default icon otherwise.
void update(AgencyDock& holder, GdkWindowState state) {
  if (holder.window == nullptr) return;
  const bool shown = gtk_widget_get_visible(GTK_WIDGET(holder.window)) && !(state & GDK_WINDOW_STATE_ICONIFIED);
  gtk_window_set_icon_list(holder.window, shown ? holder.image : nullptr);
}

GdkWindowState current_state(GtkWindow* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

void update(AgencyDock& holder) { update(holder, current_state(holder.window)); }

void visibility_changed(GtkWidget*, gpointer raw) { update(*static_cast<AgencyDock*>(raw)); }

gboolean state_changed(GtkWidget*, GdkEventWindowState* event, gpointer raw) {
  update(*static_cast<AgencyDock*>(raw), event->new_window_state);
  return FALSE;
}

gboolean focus_changed(GtkWidget*, GdkEvent*, gpointer raw) {
  update(*static_cast<AgencyDock*>(raw));
  return FALSE;
}

// The window goes: the default icon returns and the holder stops following it.
void window_closing(GtkWidget* widget, gpointer raw) {
  auto* holder = static_cast<AgencyDock*>(raw);
  set_image(*holder, nullptr);
  update(*holder);
  g_signal_handlers_disconnect_by_data(widget, holder);
  holder->window = nullptr;
}

void free_holder(gpointer raw) {
  auto* holder = static_cast<AgencyDock*>(raw);
  set_image(*holder, nullptr);
  delete holder;
}

AgencyDock* attach_holder(GtkWindow* window) {
  auto* holder = new AgencyDock{window, nullptr};
  g_object_set_data_full(G_OBJECT(window), kHolderKey, holder, free_holder);
  g_signal_connect(window, "map", G_CALLBACK(visibility_changed), holder);
  g_signal_connect(window, "unmap", G_CALLBACK(visibility_changed), holder);
  g_signal_connect(window, "window-state-event", G_CALLBACK(state_changed), holder);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_changed), holder);
  g_signal_connect(window, "destroy", G_CALLBACK(window_closing), holder);
  return holder;
}

// Exactly one still PNG image that decodes; none otherwise.
GdkPixbuf* decode(const uint8_t* png, size_t length) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* out = nullptr;
  // A failed write closes the loader by itself.
  if (gdk_pixbuf_loader_write(loader, png, length, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader);
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (animation != nullptr && gdk_pixbuf_animation_is_static_image(animation) && image != nullptr) {
      out = GDK_PIXBUF(g_object_ref(image));
    }
  }
  g_object_unref(loader);
  return out;
}

// The image scaled so that its longer side fills kImageShare of a side x side square, centred.
GdkPixbuf* compose(GdkPixbuf* image, int side) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const double scale = kImageShare * side / std::max(width, height);
  cairo_translate(cr, (side - width * scale) / 2, (side - height * scale) / 2);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GdkPixbuf* out = drawn ? gdk_pixbuf_get_from_surface(surface, 0, 0, side, side) : nullptr;
  cairo_surface_destroy(surface);
  return out;
}

// Both icons of the image, or none when either could not be made.
GList* compose_icons(const uint8_t* png, size_t length) {
  GdkPixbuf* image = decode(png, length);
  if (image == nullptr) return nullptr;
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  GList* icons = nullptr;
  if (width >= 1 && width <= kMaxDecodedSide && height >= 1 && height <= kMaxDecodedSide) {
    for (const int side : kIconSides) {
      if (GdkPixbuf* icon = compose(image, side)) icons = g_list_append(icons, icon);
    }
  }
  g_object_unref(image);
  if (g_list_length(icons) != std::size(kIconSides)) {
    g_list_free_full(icons, g_object_unref);
    return nullptr;
  }
  return icons;
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

bool qm_set_agency_dock_icon(qm_window window, const uint8_t* png, size_t length) {
  using qm::gtk::AgencyDock;
  const bool clearing = png == nullptr;
  qm::gtk::WindowEntry* entry = qm::gtk::find_window(window);
  if (entry == nullptr) return clearing;
  auto* holder = static_cast<AgencyDock*>(g_object_get_data(G_OBJECT(entry->window), qm::gtk::kHolderKey));
  if (holder == nullptr && clearing) return true;  // nothing was ever set
  if (holder == nullptr) holder = qm::gtk::attach_holder(entry->window);
  if (holder->window == nullptr) return clearing;
  // A set that fails also takes an earlier custom icon away.
  qm::gtk::set_image(*holder, clearing ? nullptr : qm::gtk::compose_icons(png, length));
  qm::gtk::update(*holder);
  return clearing || holder->image != nullptr;
}

}  // extern "C"
