// The preview fullscreen on GTK 3, under an X11 window manager or a Wayland compositor: the
// window's presentation read from the real window, the fullscreen switch and the exact frame put
// back (both carried out by the manager or compositor, so each waits for it), and the observer of
// keys and the preview's URL.
//
// The manager answers asynchronously and differently from one manager to the next, so a switch or
// a restore waits, for a bounded time, until the window reads as asked. While it waits it hands the
// display's own events to GTK and nothing else: no posted work of the core runs in the middle of a
// transaction. On Wayland the window also lays itself out and paints there, since a compositor's
// answer is carried out by the window itself.
//
// A Wayland client can neither read nor set its window's position: there the frame is its size
// alone, and its origin reads as 0,0.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <wayland-client.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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

bool on_wayland(GtkWindow* window) { return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

bool read_window(GtkWindow* window, qm_fullscreen_window_state* out) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  const bool positioned = !GDK_IS_WAYLAND_DISPLAY(display);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) return false;
  std::uint32_t number = 0;
  const int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) number = static_cast<std::uint32_t>(i) + 1;
  }
  int x = 0, y = 0, width = 0, height = 0;
  // Wayland's GTK answers with the offset of the window's shadow, which is no position.
  if (positioned) gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  if (number == 0 || width <= 0 || height <= 0) return false;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const bool fullscreen = (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  const bool ours = g_object_get_data(G_OBJECT(window), kSimpleKey) != nullptr;
  const bool fills =
      (!positioned || (x == area.x && y == area.y)) && width == area.width && height == area.height;
  *out = qm_fullscreen_window_state{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                                    static_cast<double>(height), number, fullscreen && !ours, fullscreen && ours && fills,
                                    owns_input(window)};
  return true;
}

bool same_frame(const qm_fullscreen_window_state& a, const qm_fullscreen_window_state& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Waits up to `timeout_ms` for the compositor to send something and reads it into the connection's
// queues, from which GDK takes its events. GDK reads the connection only from its own main-loop
// source, which does not run while a switch waits.
void read_wayland(wl_display* wayland, int timeout_ms) {
  while (wl_display_prepare_read(wayland) != 0) (void)wl_display_dispatch_pending(wayland);
  (void)wl_display_flush(wayland);
  pollfd wanted{wl_display_get_fd(wayland), POLLIN, 0};
  if (poll(&wanted, 1, timeout_ms) > 0 && (wanted.revents & POLLIN) != 0) {
    (void)wl_display_read_events(wayland);
  } else {
    wl_display_cancel_read(wayland);
  }
}

// The compositor takes the state the window has acknowledged only when the window commits a new
// picture of itself, which GTK does when it paints, in the main loop. Until then it measures a new
// request against the state it took before: a switch back made before the window painted would be
// no change to it and go unanswered. So the window is painted here, at the size it has taken, and
// committed.
void commit(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  wl_surface* surface = gdk != nullptr ? gdk_wayland_window_get_wl_surface(gdk) : nullptr;
  if (surface == nullptr) return;
  gdk_window_invalidate_rect(gdk, nullptr, TRUE);
  // Deprecated for drawing outside the frame clock, which is what this needs.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gdk, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  wl_surface_commit(surface);
  (void)wl_display_flush(gdk_wayland_display_get_wl_display(gdk_window_get_display(gdk)));
}

// Holds a window across a wait and notes its destruction: the wait hands every display event to
// GTK, and a close the quit gate lets through destroys the window in the middle of it.
class HeldWindow {
 public:
  explicit HeldWindow(GtkWindow* window) : window_(GTK_WINDOW(g_object_ref(window))) {
    destroyed_ = g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), &gone_);
  }
  ~HeldWindow() {
    // Destruction disconnects every handler itself.
    if (g_signal_handler_is_connected(window_, destroyed_)) g_signal_handler_disconnect(window_, destroyed_);
    g_object_unref(window_);
  }
  HeldWindow(const HeldWindow&) = delete;
  HeldWindow& operator=(const HeldWindow&) = delete;
  bool gone() const { return gone_; }

 private:
  static void on_destroy(GtkWidget*, gpointer gone) { *static_cast<bool*>(gone) = true; }
  GtkWindow* window_;
  gulong destroyed_ = 0;
  bool gone_ = false;
};

// Hands the display's pending events to GTK until `done` holds or the deadline passes. False when
// the window was destroyed meanwhile: the caller may not touch it then.
template <class Done> bool wait_for_window_manager(GtkWindow* window, Done&& done) {
  const HeldWindow held(window);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const gint64 deadline = g_get_monotonic_time() + kWindowManagerWaitUs;
  wl_display* wayland = GDK_IS_WAYLAND_DISPLAY(display) ? gdk_wayland_display_get_wl_display(display) : nullptr;
  const int x11 = GDK_IS_X11_DISPLAY(display) ? ConnectionNumber(gdk_x11_display_get_xdisplay(display)) : -1;
  gdk_display_flush(display);
  for (;;) {
    while (GdkEvent* event = gdk_display_get_event(display)) {
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    if (held.gone()) return false;
    // A Wayland compositor answers with the size to take, and the window takes it (and drops or
    // puts back its title bar and shadow) when GTK lays it out, which it would otherwise do only
    // in the main loop: the next answer waits for that.
    if (wayland != nullptr) gtk_container_check_resize(GTK_CONTAINER(window));
    if (done()) {
      if (wayland != nullptr) commit(window);
      return true;
    }
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0 || (x11 < 0 && wayland == nullptr)) return true;
    const int slice = static_cast<int>(std::min<gint64>(left / 1000 + 1, 50));
    if (wayland != nullptr) {
      read_wayland(wayland, slice);
    } else {
      pollfd wanted{x11, POLLIN, 0};
      (void)poll(&wanted, 1, slice);
    }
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
    if (!on_wayland(w)) gtk_window_move(w, static_cast<int>(saved->x), static_cast<int>(saved->y));
    gtk_window_resize(w, static_cast<int>(saved->width), static_cast<int>(saved->height));
    if (!wait_for_window_manager(w, [&] { return read_window(w, &now) && same_frame(now, *saved); })) return false;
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
    // A window destroyed while it waited refuses the switch: the open fails with it.
    return wait_for_window_manager(w, [&] { return read_window(w, &now) && now.simple; });
  } else {
    // Switched on here but not (yet) carried out: the manager may still carry it out, after the
    // switch on gave up waiting. It takes requests in order, so asking it to switch off now leaves
    // the window out of fullscreen whenever the first answer comes.
    const bool asked = g_object_get_data(G_OBJECT(w), kSimpleKey) != nullptr;
    g_object_set_data(G_OBJECT(w), kSimpleKey, nullptr);
    if (asked || (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
      gtk_window_unfullscreen(w);
      return wait_for_window_manager(w, [&] { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) == 0; });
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
