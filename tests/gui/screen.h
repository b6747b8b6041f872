#pragma once
// What the gui tests that read the window's pixels share: colours as the display gives them back,
// and waiting on the main loop for something only the display decides, bounded by a deadline.
#include <glib.h>

#include <functional>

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

}  // namespace qm::gui_test::screen
