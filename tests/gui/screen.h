#pragma once
// What the gui tests that read the window's pixels share: colours as the display gives them back,
// the window's pixels and clicks at content points (points of the window's content overlay), and
// waiting on the main loop for something only the display decides, bounded by a deadline.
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

// Runs the main loop until the condition holds or the deadline passes. A ticking source keeps
// the loop turning while the condition depends on the display alone.
inline bool wait_for(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + kDeadline;
  const guint tick = g_timeout_add(10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// The window's pixels as the display shows them, read at content points. On a scaled display a
// point is `scale` pixels a side; a point is read at its top-left pixel.
struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  int ox = 0, oy = 0;  // where the content starts in the window
  int scale = 1;
  Shot() = default;
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  Rgb at(int x, int y) const {
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* p =
        gdk_pixbuf_get_pixels(pixbuf) + (y + oy) * scale * gdk_pixbuf_get_rowstride(pixbuf) + (x + ox) * scale * n;
    return Rgb{p[0], p[1], p[2]};
  }
};
inline std::unique_ptr<Shot> shot(GtkWidget* toplevel, GtkWidget* content) {
  auto s = std::make_unique<Shot>();
  gtk_widget_translate_coordinates(content, toplevel, 0, 0, &s->ox, &s->oy);
  GdkWindow* w = gtk_widget_get_window(toplevel);
  // The pixbuf holds the window's pixels, `scale` to a point.
  s->scale = gdk_window_get_scale_factor(w);
  s->pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  return s;
}

// The screen position of a content point.
inline std::pair<int, int> on_screen(GtkWidget* toplevel, GtkWidget* content, int x, int y) {
  int rx = 0, ry = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(content, toplevel, x, y, &ox, &oy);
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &rx, &ry);
  return {rx + ox, ry + oy};
}

// Clicks at a content point through the X server; false when xdotool could not.
inline bool click(GtkWidget* toplevel, GtkWidget* content, int x, int y) {
  const auto [sx, sy] = on_screen(toplevel, content, x, y);
  const std::string command = "xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1";
  int status = -1;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

}  // namespace qm::gui_test::screen
