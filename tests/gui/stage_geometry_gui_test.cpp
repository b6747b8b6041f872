// Where the leased frame shows the page, on the display: the shell page leases the live frame on
// the test site's geometry page and poses it with a camera offset at several scales; the page's own
// rectangles, as the page reads them, land in the window's pixels within a pixel of where the pose
// puts them, at one pixel a point and at two. A pose whose page view is past the platform's limits
// is refused and the frame hidden, and a page that has become shorter than it was measured still
// lands where the pose puts it. These tests read the screen: they run alone on the display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "frame/inspection/commands.h"
#include "frame/surface.h"
#include "gtk/internal.h"
#include "opened_live_frame.h"
#include "qm/frame.h"
#include "screen.h"
#include "stage_frame_gui.h"

namespace qm::gui_test {
namespace {

using screen::Rgb;

constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kCyan{0, 255, 255};
constexpr const char* kLease = "geometry-1";

// A rectangle of the page, in CSS pixels of its document.
struct PageRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The drawing stage's rectangle in shell layout points and its camera, as the shell page sends them.
struct Pose {
  double x = 0, y = 0, width = 0, height = 0;
  double camera_x = 0, camera_y = 0, scale = 1;

  std::string args() const {
    const auto n = [](double v) { return json::write(json::Value(v)); };
    return std::string("['") + kLease + "', {bounds: {x: " + n(x) + ", y: " + n(y) + ", width: " + n(width) +
           ", height: " + n(height) + "}, camera: {x: " + n(camera_x) + ", y: " + n(camera_y) +
           ", scale: " + n(scale) + "}}]";
  }
};

// The stage at one place, its camera `scale` deep and moved so that the page's point (12, 50.2)
// lies at the stage's top-left corner: the page starts left of the stage and above it, and scrolls.
Pose posed(double scale) { return Pose{40, 100, 600, 400, -12 * scale, -50.2 * scale, scale}; }

class StageGeometryGui : public StageFrameGui {
 public:
  GtkWidget* toplevel() { return GTK_WIDGET(gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->window); }
  GtkWidget* content() { return GTK_WIDGET(gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->overlay); }

  PageRect rect(const shell::Webview& view, const std::string& id) {
    const auto v = json::read(eval(view, "const r = document.getElementById('" + id +
                                             "').getBoundingClientRect();"
                                             " return [r.x + scrollX, r.y + scrollY, r.width, r.height]"));
    EXPECT_TRUE(v && v->is_array() && v->as_array().size() == 4) << id;
    if (!v || !v->is_array() || v->as_array().size() != 4) return {};
    const json::Array& a = v->as_array();
    return PageRect{a[0].to_number<double>(), a[1].to_number<double>(), a[2].to_number<double>(),
                    a[3].to_number<double>()};
  }

  // How many loads the live frame has started.
  std::uint64_t generation() {
    const auto document = *surface_->live().with([](std::optional<frame::Live>& l) { return l->stage_document; });
    return *document->with([](frame::StageDocument& d) { return d.generation; });
  }

  // Where a block of the page shows against where the pose puts it, edge by edge in the display's
  // pixels; empty when every edge lies within a pixel of its place.
  static std::string misplaced(const screen::Shot& shot, Rgb colour, const PageRect& r, const Pose& pose) {
    const int d = shot.scale;
    const auto is = [&](int x, int y) {
      const int px = shot.ox * d + x, py = shot.oy * d + y;
      if (px < 0 || py < 0 || px >= gdk_pixbuf_get_width(shot.pixbuf) || py >= gdk_pixbuf_get_height(shot.pixbuf)) {
        return false;
      }
      const guchar* p = gdk_pixbuf_get_pixels(shot.pixbuf) + py * gdk_pixbuf_get_rowstride(shot.pixbuf) +
                        px * gdk_pixbuf_get_n_channels(shot.pixbuf);
      return std::abs(p[0] - colour.r) <= 3 && std::abs(p[1] - colour.g) <= 3 && std::abs(p[2] - colour.b) <= 3;
    };
    // The page's point (x, y) in the display's pixels of the window's content.
    const double left = (pose.x + pose.camera_x + r.x * pose.scale) * d;
    const double right = (pose.x + pose.camera_x + (r.x + r.width) * pose.scale) * d;
    const double top = (pose.y + pose.camera_y + r.y * pose.scale) * d;
    const double bottom = (pose.y + pose.camera_y + (r.y + r.height) * pose.scale) * d;
    const int row = static_cast<int>((top + bottom) / 2), column = static_cast<int>((left + right) / 2);
    // The pixel near `expected` (within 4) where the colour starts, for a near edge, or where it
    // stops, for a far one; -1 when there is none.
    const auto edge = [](double expected, const auto& at, bool near_edge) {
      const int from = static_cast<int>(std::floor(expected)) - 4;
      for (int i = from; i <= from + 8; ++i) {
        if (at(i) != at(i - 1) && at(i) == near_edge) return i;
      }
      return -1;
    };
    const auto along_row = [&](int x) { return is(x, row); };
    const auto along_column = [&](int y) { return is(column, y); };
    std::string out;
    const auto check = [&](const char* which, double expected, int found) {
      if (found < 0 || std::fabs(found - expected) > 1.0) {
        out += std::string(which) + " at " + std::to_string(found) + " for " + std::to_string(expected) + "; ";
      }
    };
    check("left", left, edge(left, along_row, true));
    check("right", right, edge(right, along_row, false));
    check("top", top, edge(top, along_column, true));
    check("bottom", bottom, edge(bottom, along_column, false));
    return out;
  }

  // Waits until both blocks show where the pose puts them; what was wrong at the deadline otherwise.
  void expect_lands(const shell::Webview& view, const Pose& pose) {
    const PageRect near = rect(view, "near"), far = rect(view, "far");
    std::string last;
    const bool landed = screen::wait_for([&] {
      const auto shot = screen::shot(toplevel(), content());
      last = misplaced(*shot, kMagenta, near, pose) + misplaced(*shot, kCyan, far, pose);
      return last.empty();
    });
    EXPECT_TRUE(landed) << "at " << pose.scale << ": " << last;
  }

  static std::string refused(std::string_view sentence) { return R"({"error":")" + std::string(sentence) + "\"}"; }
};

TEST_F(StageGeometryGui, ThePagesRectanglesLandWhereThePosePutsThemAtEveryScaleTheFrameShows) {
  ASSERT_TRUE(site_->serves("/stage/geometry/")) << site_->log();
  const std::string page = site_->origin() + "/stage/geometry/";
  const auto view = open_live_frame(*app_, *app_->window(shell::kMainWindowLabel), surface_, page, true, false, true);
  ASSERT_TRUE(view);
  ASSERT_TRUE(qm_place_frame(view->id(), qm_placement{0, 64, 195, 440, 390, 880, 0.5, 0, 0}));
  eval_until(*view, "return document.readyState", R"("complete")");

  // The pose is recorded, and shown once the page's drawing layers are masked.
  ASSERT_EQ(command("frame:stage-begin", std::string("['") + kLease + "', 390]"), R"({"ok":null})");
  ASSERT_EQ(command("frame:stage-place", posed(1).args()), R"({"ok":null})");
  ASSERT_EQ(command("frame:stage-objects", std::string("['") + kLease + "', ['none']]"), R"({"ok":true})");
  ASSERT_TRUE(wait([&] { return clip_visible(*view); }));

  // Deeper, then back out: the page keeps the scroll it was given however the zoom changes.
  for (const double scale : {1.0, 2.0, 4.0, 5.0, 1.0}) {
    EXPECT_EQ(command("frame:stage-place", posed(scale).args()), R"({"ok":null})") << scale;
    expect_lands(*view, posed(scale));
  }

  // The mobile viewport at 1600% on one pixel a point, or 800% on two, makes a view 6240 x 14080
  // pixels: every side within the platform's limit, its area not. Refused, the frame hidden.
  const int device = gtk_widget_get_scale_factor(toplevel());
  EXPECT_EQ(command("frame:stage-place", posed(16.0 / device).args()),
            refused(frame::inspection::kMovedOutside));
  EXPECT_TRUE(wait([&] { return !clip_visible(*view); }));

  // The page becomes shorter than the mask measured it: it cannot scroll the 50 CSS pixels the
  // pose asks, and its point 50.2 must still land at the stage's top. (A reload by the development
  // server gives the page its length back: then it is shortened again.)
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t before = generation();
    ASSERT_EQ(eval(*view, "document.getElementById('tail').remove(); return document.documentElement.scrollHeight"),
              "880");
    EXPECT_EQ(command("frame:stage-place", posed(2).args()), R"({"ok":null})");
    expect_lands(*view, posed(2));
    if (generation() == before) {
      EXPECT_EQ(eval(*view, "return scrollY"), "0");
      break;
    }
  }
  EXPECT_EQ(command("frame:stage-end", std::string("['") + kLease + "']"), R"({"ok":true})");
}

}  // namespace
}  // namespace qm::gui_test
