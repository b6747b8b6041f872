// The application as a client of a Wayland compositor (weston, see with_weston.sh): the preview
// fullscreen opens, fills the output and gives the window its size back, a failed or refused open
// leaves the window as it was, a close while the open waits for the compositor fails the open, and
// the window carries the application's own id. What the window
// asked of the compositor is read from the compositor's record of its requests.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fullscreen_shell.h"
#include "screen.h"

namespace qm::gui_test {
namespace {

using screen::wait_for;

// The requests of this process's toplevels as the compositor recorded them ("set_fullscreen(nil)",
// "set_app_id(\"...\")"), in its order, once it has taken every request made so far.
std::vector<std::string> toplevel_requests() {
  wl_display_roundtrip(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
  const char* path = std::getenv("QM_WESTON_LOG");
  EXPECT_NE(path, nullptr) << "run under with_weston.sh";
  std::vector<std::string> out;
  std::ifstream log(path != nullptr ? path : "");
  const std::string marker = " rq xdg_toplevel@";
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    const auto dot = line.find('.', at + marker.size());
    if (dot != std::string::npos) out.push_back(line.substr(dot + 1));
  }
  return out;
}

// The requests about the windows' fullscreen.
std::vector<std::string> fullscreen_requests() {
  std::vector<std::string> out;
  for (const std::string& r : toplevel_requests()) {
    if (r.starts_with("set_fullscreen(") || r.starts_with("unset_fullscreen(")) out.push_back(r);
  }
  return out;
}
std::string last_fullscreen_request() {
  const auto all = fullscreen_requests();
  return all.empty() ? "none" : all.back();
}

class FullscreenWayland : public FullscreenShell {
 public:
  // The compositor activates a toplevel as it maps: nothing to do but be its client.
  void activate() override {
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) << "run under with_weston.sh";
  }

  // A Wayland client has no say in where its window is: only its size is set.
  qm_fullscreen_window_state resize_to(int width, int height) {
    gtk_window_resize(gtk_, width, height);
    qm_fullscreen_window_state s{};
    EXPECT_TRUE(wait_for([&] {
      s = frame_now();
      return s.width == width && s.height == height;
    })) << describe(s);
    return s;
  }
};

TEST_F(FullscreenWayland, OpensFillingTheOutputAndGivesTheWindowItsSizeBack) {
  const auto before = resize_to(820, 700);
  ASSERT_FALSE(before.simple || before.full_screen);
  // Closed by the service, then revoked by its lease number.
  const std::pair<std::string, json::Array> closes[] = {
      {"native:preview-fullscreen-close", json::Array{}},
      {"native:preview-fullscreen-revoke", json::Array{json::String("2")}},
  };
  int lease = 0;
  for (const auto& [channel, args] : closes) {
    ++lease;
    EXPECT_EQ(open(), R"({"active":true,"lease":")" + std::to_string(lease) + R"(","route":"/"})");
    expect_filled("open " + std::to_string(lease));
    EXPECT_EQ(last_fullscreen_request(), "set_fullscreen(nil)");
    EXPECT_EQ(call(channel, args), R"({"active":false})");
    // The close waited for the compositor: the window is back as the reply comes.
    const auto back = frame_now();
    EXPECT_TRUE(same_frame(back, before) && !back.simple && !back.full_screen) << channel << ": " << describe(back);
    EXPECT_FALSE(open_lease());
  }
}

TEST_F(FullscreenWayland, AFailedOrRefusedOpenLeavesTheWindowAsItWas) {
  const auto before = resize_to(820, 700);
  // Fails once the window is fullscreen: the header cannot take the keyboard focus.
  GtkWidget* header = GTK_WIDGET(view_of(*app_->webview(shell::kShellWebviewLabel)));
  gtk_widget_set_can_focus(header, FALSE);
  gtk_window_set_focus(gtk_, nullptr);
  EXPECT_EQ(open(), "error: The current Desktop header could not regain focus.");
  auto now = frame_now();
  EXPECT_TRUE(same_frame(now, before) && !now.simple && !now.full_screen) << describe(now);
  // Whatever the compositor still had to answer, the window's last word was to leave fullscreen.
  EXPECT_EQ(last_fullscreen_request(), "unset_fullscreen()");
  gtk_widget_set_can_focus(header, TRUE);

  // Refused: another window is the active one. Nothing is asked of the compositor.
  const auto other = app_->create_window(shell::WindowSpec{"other", "Other", 400, 300, 400, 300});
  ASSERT_TRUE(other) << other.error();
  (*other)->show();
  ASSERT_TRUE(wait_for([&] { return !gtk_window_is_active(gtk_); }));
  const auto asked = fullscreen_requests();
  EXPECT_EQ(open(), "error: Open fullscreen from the active Desktop window.");
  EXPECT_EQ(fullscreen_requests(), asked);
  now = frame_now();
  EXPECT_TRUE(same_frame(now, before) && !now.simple && !now.full_screen) << describe(now);
  EXPECT_FALSE(open_lease());
}

TEST_F(FullscreenWayland, AWindowClosedWhileTheOpenWaitsForTheCompositorFailsTheOpen) {
  ASSERT_NO_FATAL_FAILURE(close_once_fullscreen());
  expect_closed_during_open();
}

using WaylandShell = GuiShell;

// The desktop matches a window to the application's desktop entry by the window's application
// id, which is the application's own identifier, not the program's name.
TEST_F(WaylandShell, TheWindowCarriesTheApplicationsOwnId) {
  ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) << "run under with_weston.sh";
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_for([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->window));
  }));
  std::vector<std::string> ids;
  for (const std::string& r : toplevel_requests()) {
    if (r.starts_with("set_app_id(")) ids.push_back(r);
  }
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), std::string("set_app_id(\"") + kBundle + "\")");
}

}  // namespace
}  // namespace qm::gui_test
