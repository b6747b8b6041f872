// The preview fullscreen on GTK 3 under an X11 window manager: the window's presentation read from
// the real window, the fullscreen switch and the exact frame put back (both carried out by the
// window manager, so each waits for it), and the observer of keys and the preview's URL.
//
// The window manager answers asynchronously and differently from one manager to the next, so a
// switch or a restore waits, for a bounded time, until the window reads as asked. While it waits
// it hands the display's own events to GTK and nothing else: no posted work of the core runs in
// the middle of a transaction.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstring>

#include "internal.h"
#include "qm/app.h"
#include "qm/fullscreen.h"

struct qm_fullscreen_observer {
  int references = 1;  // the caller's, and one per queued URL delivery
  GtkWindow* window = nullptr;      // weak
  WebKitWebView* shell = nullptr;   // weak
  WebKitWebView* preview = nullptr; // weak
  gulong key_handler = 0;
  gulong uri_handler = 0;
  bool route_pending = false;
  void* context = nullptr;
  qm_fullscreen_key key = nullptr;
  qm_fullscreen_route route = nullptr;
  qm_task release = nullptr;
};

namespace {

// How long a switch or a restore waits for the window manager; it answers in milliseconds even on
// a loaded machine, so this only bounds a missing or stuck one.
constexpr gint64 kWindowManagerWaitUs = 5 * G_USEC_PER_SEC;
// Marks a window whose fullscreen was switched on by the preview (not the toolkit's own).
constexpr const char* kSimpleKey = "qm-simple-fullscreen";

GtkWindow* window_of(qm_window id) {
  const qm::gtk::WindowEntry* entry = qm::gtk::find_window(id);
  return entry != nullptr ? entry->window : nullptr;
}

WebKitWebView* view_of(qm_webview id) {
  const qm::gtk::WebviewEntry* entry = qm::gtk::find_webview(id);
  return entry != nullptr ? entry->view : nullptr;
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool owns_input(GtkWindow* window) {
  return gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
         gtk_window_is_active(window) && (window_state(window) & GDK_WINDOW_STATE_ICONIFIED) == 0 &&
         gtk_widget_get_opacity(GTK_WIDGET(window)) > 0;
}

bool read_window(GtkWindow* window, qm_fullscreen_window_state* out) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) return false;
  std::uint32_t number = 0;
  const int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) number = static_cast<std::uint32_t>(i) + 1;
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  if (number == 0 || width <= 0 || height <= 0) return false;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const bool fullscreen = (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  const bool ours = g_object_get_data(G_OBJECT(window), kSimpleKey) != nullptr;
  const bool fills = x == area.x && y == area.y && width == area.width && height == area.height;
  *out = qm_fullscreen_window_state{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                                    static_cast<double>(height), number, fullscreen && !ours, fullscreen && ours && fills,
                                    owns_input(window)};
  return true;
}

bool same_frame(const qm_fullscreen_window_state& a, const qm_fullscreen_window_state& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Hands the display's pending events to GTK until `done` holds or the deadline passes.
template <class Done> bool wait_for_window_manager(GtkWindow* window, Done&& done) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const gint64 deadline = g_get_monotonic_time() + kWindowManagerWaitUs;
  const int fd = GDK_IS_X11_DISPLAY(display) ? ConnectionNumber(gdk_x11_display_get_xdisplay(display)) : -1;
  gdk_display_flush(display);
  for (;;) {
    while (GdkEvent* event = gdk_display_get_event(display)) {
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    if (done()) return true;
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0 || fd < 0) return done();
    pollfd wanted{fd, POLLIN, 0};
    (void)poll(&wanted, 1, static_cast<int>(std::min<gint64>(left / 1000 + 1, 50)));
  }
}

bool in_view(GtkWidget* focus, WebKitWebView* view) {
  return focus != nullptr && view != nullptr &&
         (focus == GTK_WIDGET(view) || gtk_widget_is_ancestor(focus, GTK_WIDGET(view)));
}

bool lies_in(WebKitWebView* view, GtkWindow* window) {
  return view != nullptr && gtk_widget_get_toplevel(GTK_WIDGET(view)) == GTK_WIDGET(window);
}

void unref(qm_fullscreen_observer* o) {
  if (--o->references > 0) return;
  if (o->window) g_object_remove_weak_pointer(G_OBJECT(o->window), reinterpret_cast<gpointer*>(&o->window));
  if (o->shell) g_object_remove_weak_pointer(G_OBJECT(o->shell), reinterpret_cast<gpointer*>(&o->shell));
  if (o->preview) g_object_remove_weak_pointer(G_OBJECT(o->preview), reinterpret_cast<gpointer*>(&o->preview));
  delete o;
}

void stop(qm_fullscreen_observer* o) {
  if (o->key_handler != 0 && o->window != nullptr) g_signal_handler_disconnect(o->window, o->key_handler);
  o->key_handler = 0;
  if (o->uri_handler != 0 && o->preview != nullptr) g_signal_handler_disconnect(o->preview, o->uri_handler);
  o->uri_handler = 0;
  void* context = o->context;
  o->context = nullptr;
  if (context != nullptr) o->release(context);
}

// Runs before the focused widget (the page) sees the key: key-press-event runs its class handler,
// which hands the key to the focus, after the handlers connected here.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer raw) {
  auto* o = static_cast<qm_fullscreen_observer*>(raw);
  if (o->context == nullptr || o->window == nullptr || !owns_input(o->window)) return FALSE;
  if (!lies_in(o->shell, o->window) || !lies_in(o->preview, o->window)) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(o->window);
  const bool in_shell = in_view(focus, o->shell);
  const bool in_preview = in_view(focus, o->preview);
  if (event->keyval == GDK_KEY_Escape && (in_shell || in_preview)) {
    return o->key(o->context, QM_FULLSCREEN_KEY_ESCAPE) ? TRUE : FALSE;
  }
  const bool tab = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab;
  // Shift may be held; Control, Alt and Super (with their aliases) leave the key to the page.
  constexpr guint kOthers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK;
  if (tab && in_shell && (event->state & kOthers) == 0) {
    if (!o->key(o->context, QM_FULLSCREEN_KEY_TAB)) return FALSE;
    if (o->window == nullptr || !owns_input(o->window) || !lies_in(o->preview, o->window)) return FALSE;
    gtk_widget_grab_focus(GTK_WIDGET(o->preview));
    return gtk_window_get_focus(o->window) == GTK_WIDGET(o->preview) ? TRUE : FALSE;
  }
  return FALSE;
}

gboolean deliver_route(gpointer raw) {
  auto* o = static_cast<qm_fullscreen_observer*>(raw);
  if (o->context != nullptr) {
    o->route_pending = false;
    const char* uri = o->preview != nullptr ? webkit_web_view_get_uri(o->preview) : nullptr;
    if (uri != nullptr && uri[0] != '\0') {
      o->route(o->context, std::strlen(uri) <= QM_FULLSCREEN_URL_LIMIT ? uri : nullptr);
    }
  }
  unref(o);
  return G_SOURCE_REMOVE;
}

// Several changes in a row give one delivery, which reads the URL when it runs.
void on_uri(GObject* object, GParamSpec*, gpointer raw) {
  auto* o = static_cast<qm_fullscreen_observer*>(raw);
  if (o->context == nullptr || o->route_pending || object != G_OBJECT(o->preview)) return;
  o->route_pending = true;
  ++o->references;
  g_idle_add(deliver_route, o);
}

void stop_posted(void* raw) {
  auto* o = static_cast<qm_fullscreen_observer*>(raw);
  stop(o);
  unref(o);
}

// The loop will not run the stop: only the core's context is given back, never touching GTK from
// here.
void stop_dropped(void* raw) {
  auto* o = static_cast<qm_fullscreen_observer*>(raw);
  if (qm_app_on_main_thread()) return stop_posted(raw);
  void* context = o->context;
  o->context = nullptr;
  if (context != nullptr) o->release(context);
}

}  // namespace

extern "C" {

bool qm_fullscreen_window(qm_window window, qm_fullscreen_window_state* out) {
  if (!qm_app_on_main_thread() || out == nullptr) return false;
  GtkWindow* w = window_of(window);
  return w != nullptr && read_window(w, out);
}

bool qm_restore_fullscreen_window(qm_window window, const qm_fullscreen_window_state* saved) {
  if (!qm_app_on_main_thread() || saved == nullptr || saved->full_screen || saved->simple) return false;
  GtkWindow* w = window_of(window);
  qm_fullscreen_window_state now{};
  if (w == nullptr || !read_window(w, &now) || now.full_screen || now.simple || now.screen != saved->screen) return false;
  if (!same_frame(now, *saved)) {
    gtk_window_move(w, static_cast<int>(saved->x), static_cast<int>(saved->y));
    gtk_window_resize(w, static_cast<int>(saved->width), static_cast<int>(saved->height));
    (void)wait_for_window_manager(w, [&] { return read_window(w, &now) && same_frame(now, *saved); });
  }
  return read_window(w, &now) && same_frame(now, *saved);
}

bool qm_window_simple_fullscreen(qm_window window, bool on) {
  if (!qm_app_on_main_thread()) return false;
  GtkWindow* w = window_of(window);
  if (w == nullptr) return false;
  qm_fullscreen_window_state now{};
  if (on) {
    g_object_set_data(G_OBJECT(w), kSimpleKey, GINT_TO_POINTER(1));
    gtk_window_fullscreen(w);
    (void)wait_for_window_manager(w, [&] { return read_window(w, &now) && now.simple; });
  } else {
    g_object_set_data(G_OBJECT(w), kSimpleKey, nullptr);
    if (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) {
      gtk_window_unfullscreen(w);
      (void)wait_for_window_manager(w, [&] { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) == 0; });
    }
  }
  return true;
}

qm_fullscreen_observer* qm_observe_fullscreen(qm_window window, qm_webview shell, qm_webview preview, void* context,
                                              qm_fullscreen_key key, qm_fullscreen_route route, qm_task release) {
  if (!qm_app_on_main_thread() || shell == preview || context == nullptr || key == nullptr || route == nullptr ||
      release == nullptr) {
    return nullptr;
  }
  GtkWindow* w = window_of(window);
  WebKitWebView* shell_view = view_of(shell);
  WebKitWebView* preview_view = view_of(preview);
  if (w == nullptr || shell_view == nullptr || preview_view == nullptr || shell_view == preview_view) return nullptr;
  if (!lies_in(shell_view, w) || !lies_in(preview_view, w) || webkit_web_view_is_loading(preview_view) ||
      !owns_input(w)) {
    return nullptr;
  }
  auto* o = new qm_fullscreen_observer;
  o->window = w;
  o->shell = shell_view;
  o->preview = preview_view;
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&o->window));
  g_object_add_weak_pointer(G_OBJECT(shell_view), reinterpret_cast<gpointer*>(&o->shell));
  g_object_add_weak_pointer(G_OBJECT(preview_view), reinterpret_cast<gpointer*>(&o->preview));
  o->key_handler = g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), o);
  o->uri_handler = g_signal_connect(preview_view, "notify::uri", G_CALLBACK(on_uri), o);
  o->context = context;
  o->key = key;
  o->route = route;
  o->release = release;
  return o;
}

void qm_end_fullscreen_observation(qm_fullscreen_observer* observer) {
  if (observer == nullptr) return;
  if (qm_app_on_main_thread()) return stop_posted(observer);
  (void)qm_app_post(stop_posted, stop_dropped, observer);
}

bool qm_focus_fullscreen_shell(qm_window window, qm_webview shell) {
  if (!qm_app_on_main_thread()) return false;
  GtkWindow* w = window_of(window);
  WebKitWebView* view = view_of(shell);
  if (w == nullptr || view == nullptr || !owns_input(w) || !lies_in(view, w)) return false;
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return gtk_window_get_focus(w) == GTK_WIDGET(view);
}

}  // extern "C"
