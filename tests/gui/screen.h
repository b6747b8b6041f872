#pragma once
// What the gui tests that read the window's pixels share: colours as the display gives them back,
// the window's pixels and clicks at content points (points of the window's content overlay), and
// waiting on the main loop for something only the display decides, bounded by a deadline. On a
// scaled display (GDK_SCALE) a point is a square of device pixels: the window's pixels and the X
// server's pointer are in device pixels, GTK's positions in points.
#include <glib.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace qm::gui_test::screen {

// Far more than any wait needs on a loaded two-core machine.
inline constexpr gint64 kDeadline = 15 * G_USEC_PER_SEC;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kGreen{0, 255, 0};
// A point whose device pixels are not all one colour.
inline constexpr Rgb kMixed{-1, -1, -1};

// A source that keeps the main loop turning while a wait's condition depends on the display alone,
// at the lowest priority: a main-loop turn runs only the most urgent sources that are ready, and a
// condition that reads the window's pixels can take longer than the tick (18-21 ms for the
// 1280 x 905-point main window at scale 2, 3 ms at scale 1), so a tick of default priority would
// always be due again and GTK's redraws, which rank below it, would never run.
inline guint add_tick(guint interval_ms) {
  return g_timeout_add_full(G_PRIORITY_LOW, interval_ms, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                            nullptr, nullptr);
}

// Runs the main loop until the condition holds or the deadline passes.
inline bool wait_for(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + kDeadline;
  const guint tick = add_tick(10);
  bool ok = done();
  while (!ok && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// The window's pixels as the display shows them (device pixels), read at content points.
struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  int ox = 0, oy = 0;  // where the content starts in the window, in points
  int scale = 1;       // device pixels a point
  Shot() = default;
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  // The colour of a content point: that of all its device pixels, or kMixed when they differ, so
  // that an edge a device pixel off shows.
  Rgb at(int x, int y) const {
    const Rgb first = pixel((x + ox) * scale, (y + oy) * scale);
    for (int j = 0; j < scale; ++j) {
      for (int i = 0; i < scale; ++i) {
        if (!(pixel((x + ox) * scale + i, (y + oy) * scale + j) == first)) return kMixed;
      }
    }
    return first;
  }
  Rgb pixel(int dx, int dy) const {
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + dy * gdk_pixbuf_get_rowstride(pixbuf) + dx * n;
    return Rgb{p[0], p[1], p[2]};
  }
};
inline std::unique_ptr<Shot> shot(GtkWidget* toplevel, GtkWidget* content) {
  auto s = std::make_unique<Shot>();
  gtk_widget_translate_coordinates(content, toplevel, 0, 0, &s->ox, &s->oy);
  s->scale = gtk_widget_get_scale_factor(toplevel);
  GdkWindow* w = gtk_widget_get_window(toplevel);
  // GDK copies the window at its scale: the pixbuf is in device pixels.
  s->pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  return s;
}

// The screen position (device pixels) of a content point: the top-left device pixel of the point,
// where the toolkit sees the pointer at the point's whole coordinates.
inline std::pair<int, int> on_screen(GtkWidget* toplevel, GtkWidget* content, int x, int y) {
  int rx = 0, ry = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(content, toplevel, x, y, &ox, &oy);
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &rx, &ry);
  const int scale = gtk_widget_get_scale_factor(toplevel);
  return {(rx + ox) * scale, (ry + oy) * scale};
}

// Clicks at a content point through the X server; false when xdotool could not.
inline bool click(GtkWidget* toplevel, GtkWidget* content, int x, int y) {
  const auto [sx, sy] = on_screen(toplevel, content, x, y);
  const std::string command = "xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1";
  int status = -1;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

}  // namespace qm::gui_test::screen
