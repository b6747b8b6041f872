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

GdkWindowState current_state(GtkWindow* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// The holder of one window's agency icon, attached to the GtkWindow and freed with it.
class QMAgencyDock {
 public:
  // Attaches a new holder to the window; it follows the window's visibility from then on.
  static QMAgencyDock* init_with_window(GtkWindow* window) {
    auto* holder = new QMAgencyDock(window);
    g_object_set_data_full(G_OBJECT(window), kHolderKey, holder, [](gpointer raw) { delete static_cast<QMAgencyDock*>(raw); });
    g_signal_connect(window, "map", G_CALLBACK(visibility_changed), holder);
    g_signal_connect(window, "unmap", G_CALLBACK(visibility_changed), holder);
    g_signal_connect(window, "window-state-event", G_CALLBACK(state_changed), holder);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_changed), holder);
    g_signal_connect(window, "destroy", G_CALLBACK(close), holder);
    return holder;
  }
  static QMAgencyDock* of(GtkWindow* window) {
    return static_cast<QMAgencyDock*>(g_object_get_data(G_OBJECT(window), kHolderKey));
  }

  ~QMAgencyDock() { set_image(nullptr); }
  QMAgencyDock(const QMAgencyDock&) = delete;
  QMAgencyDock& operator=(const QMAgencyDock&) = delete;

  GtkWindow* window() const { return window_; }
  GList* image() const { return image_; }
  // Takes the composed icons over (none: the default icon).
  void set_image(GList* image) {
    g_list_free_full(image_, g_object_unref);
    image_ = image;
  }

  // The custom icon while the window is visible and not minimised; the default icon otherwise.
  void update() { update(current_state(window_)); }

 private:
  explicit QMAgencyDock(GtkWindow* window) : window_(window) {}

  void update(GdkWindowState state) {
    if (window_ == nullptr) return;
    const bool shown = gtk_widget_get_visible(GTK_WIDGET(window_)) && !(state & GDK_WINDOW_STATE_ICONIFIED);
    gtk_window_set_icon_list(window_, shown ? image_ : nullptr);
  }

  static void visibility_changed(GtkWidget*, gpointer raw) { static_cast<QMAgencyDock*>(raw)->update(); }
  static gboolean state_changed(GtkWidget*, GdkEventWindowState* event, gpointer raw) {
    static_cast<QMAgencyDock*>(raw)->update(event->new_window_state);
    return FALSE;
  }
  static gboolean focus_changed(GtkWidget*, GdkEvent*, gpointer raw) {
    static_cast<QMAgencyDock*>(raw)->update();
    return FALSE;
  }
  // The window goes: the default icon returns and the holder stops following it.
  static void close(GtkWidget* widget, gpointer raw) {
    auto* holder = static_cast<QMAgencyDock*>(raw);
    holder->set_image(nullptr);
    holder->update();
    g_signal_handlers_disconnect_by_data(widget, holder);
    holder->window_ = nullptr;
  }

  GtkWindow* window_;         // none once the window is being destroyed
  GList* image_ = nullptr;    // the composed icons (owned), or none for the default icon
};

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
  using qm::gtk::QMAgencyDock;
  const bool clearing = png == nullptr;
  qm::gtk::WindowEntry* entry = qm::gtk::find_window(window);
  if (entry == nullptr) return clearing;
  QMAgencyDock* holder = QMAgencyDock::of(entry->window);
  if (holder == nullptr && clearing) return true;  // nothing was ever set
  if (holder == nullptr) holder = QMAgencyDock::init_with_window(entry->window);
  if (holder->window() == nullptr) return clearing;
  // A set that fails also takes an earlier custom icon away.
  holder->set_image(clearing ? nullptr : qm::gtk::compose_icons(png, length));
  holder->update();
  return clearing || holder->image() != nullptr;
}

}  // extern "C"
