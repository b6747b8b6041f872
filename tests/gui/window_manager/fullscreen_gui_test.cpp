// The preview fullscreen in the real application under a window manager: the host-calls open it on
// a live preview of the real Astro test site, the window fills the screen with the preview under
// the shell page's header (read back in window pixels), keys typed through the X server move the
// focus and close it, the window goes back to its exact frame, a page change of the preview becomes
// the new route, and a service stop ends it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "astro_site.h"
#include "broker/service.h"
#include "frame/surface.h"
#include "gtk/internal.h"
#include "gui_fixture.h"
#include "opened_live_frame.h"
#include "qm/fullscreen.h"
#include "screen.h"
#include "shell/subscriptions.h"

// Last: Xlib's macros would clash with the names above.
#include <gdk/gdkx.h>

namespace qm::gui_test {
namespace {

using screen::Rgb;
using screen::wait_for;

bool run(const std::string& command) {
  int status = -1;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

class FullscreenGui : public GuiShell {
 public:
  void SetUp() override {
    GuiShell::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    site_ = AstroSite::start(error);
    ASSERT_TRUE(site_) << error;
    shell::Wiring wiring;
    wiring.start_service = [this](shell::ServiceLaunch launch) {
      launch_ = std::make_unique<shell::ServiceLaunch>(launch);
      return shell::no_service()(std::move(launch));
    };
    start(std::move(wiring));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(launch_);
    surface_ = app_->state<frame::Surface>();
    ASSERT_TRUE(surface_);
    window_ = app_->window(shell::kMainWindowLabel);
    gtk_ = gtk::find_window(window_->id())->window;
    json::Object project{{"root", "/site"}};
    surface_->observe_state(json::Object{{"project", project}, {"phase", "running"}, {"url", site_->origin() + "/"}});
    preview_ = open_live_frame(*app_, *window_, surface_, site_->origin() + "/", false, false, true);
    ASSERT_TRUE(preview_) << site_->log();
    ASSERT_TRUE(wait([&] {
      return *surface_->live().with([](std::optional<frame::Live>& l) { return l->committed_site.has_value(); });
    }));
    // The window manager gives the focus to the window as it maps; asking once more does no harm.
    ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(xid())));
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(gtk_); }));
  }
  void TearDown() override {
    preview_.reset();
    surface_.reset();
    site_.reset();
    GuiShell::TearDown();
  }

  unsigned long xid() { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtk_))); }

  // One host-call as the service sends it; the reply, which comes from a thread of its own.
  std::string call(std::string_view channel, const json::Array& args) {
    struct Answer {
      std::mutex mutex;
      std::optional<std::string> text;
    };
    auto answer = std::make_shared<Answer>();
    surface_->fullscreen_command(channel, args, [answer](Result<json::Value> r) {
      std::lock_guard lock(answer->mutex);
      answer->text = r ? json::write(*r) : "error: " + r.error();
    });
    const auto read = [&] {
      std::lock_guard lock(answer->mutex);
      return answer->text;
    };
    EXPECT_TRUE(wait([&] { return read().has_value(); })) << channel;
    return read().value_or("no answer");
  }
  json::Array landing() { return json::Array{json::String("/site"), json::String(site_->origin() + "/")}; }
  std::string open() { return call("native:preview-fullscreen-open", landing()); }
  std::string state() { return call("native:preview-fullscreen-state", landing()); }

  qm_fullscreen_window_state frame_now() {
    qm_fullscreen_window_state s{};
    EXPECT_TRUE(qm_fullscreen_window(window_->id(), &s));
    return s;
  }
  static bool same_frame(const qm_fullscreen_window_state& a, const qm_fullscreen_window_state& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
  // Moves the window to a frame of its own and waits until the window manager has put it there.
  qm_fullscreen_window_state move_to(int x, int y, int width, int height) {
    gtk_window_move(gtk_, x, y);
    gtk_window_resize(gtk_, width, height);
    qm_fullscreen_window_state s{};
    EXPECT_TRUE(wait_for([&] {
      s = frame_now();
      return s.x == x && s.y == y && s.width == width && s.height == height;
    })) << s.x << "," << s.y << " " << s.width << "x" << s.height;
    return s;
  }

  WebKitWebView* view_of(const shell::Webview& webview) { return gtk::find_webview(webview.id())->view; }
  GtkWidget* overlay() { return GTK_WIDGET(gtk::find_window(window_->id())->overlay); }
  // The preview's rectangle in the window's content.
  GdkRectangle preview_rect() {
    GdkRectangle r{};
    GtkWidget* view = GTK_WIDGET(view_of(*preview_));
    gtk_widget_translate_coordinates(view, overlay(), 0, 0, &r.x, &r.y);
    r.width = gtk_widget_get_allocated_width(view);
    r.height = gtk_widget_get_allocated_height(view);
    return r;
  }
  bool focus_in(const shell::Webview& webview) {
    GtkWidget* focus = gtk_window_get_focus(gtk_);
    GtkWidget* view = GTK_WIDGET(view_of(webview));
    return focus != nullptr && (focus == view || gtk_widget_is_ancestor(focus, view));
  }
  bool open_lease() { return surface_->fullscreen().current().has_value(); }

  // Fills the whole screen with the preview under the header, as the open leaves it.
  void expect_filled(const std::string& step) {
    qm_fullscreen_window_state s{};
    GdkRectangle r{};
    EXPECT_TRUE(wait_for([&] {
      s = frame_now();
      r = preview_rect();
      const int w = gtk_widget_get_allocated_width(overlay()), h = gtk_widget_get_allocated_height(overlay());
      return s.simple && s.x == 0 && s.y == 0 && s.width == 1280 && s.height == 800 && w == 1280 && r.x == 0 &&
             r.y == 40 && r.width == w && r.height == h - 40;
    })) << step << ": window " << s.x << "," << s.y << " " << s.width << "x" << s.height << " simple " << s.simple
        << ", preview " << r.x << "," << r.y << " " << r.width << "x" << r.height << ", content "
        << gtk_widget_get_allocated_width(overlay()) << "x" << gtk_widget_get_allocated_height(overlay());
  }

  // How often the window's content is laid out while it paints `frames` more frames: each frame
  // is asked for by drawing the whole window again, which lays nothing out by itself.
  int layouts_over(int frames) {
    int layouts = 0, painted = 0;
    const gulong counting = g_signal_connect(overlay(), "size-allocate",
                                             G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer raw) {
                                               ++*static_cast<int*>(raw);
                                             }),
                                             &layouts);
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(GTK_WIDGET(gtk_)));
    const gulong painting = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer raw) { ++*static_cast<int*>(raw); }), &painted);
    for (int i = 0; i < frames; ++i) {
      const int seen = painted;
      gtk_widget_queue_draw(GTK_WIDGET(gtk_));
      EXPECT_TRUE(wait_for([&] { return painted > seen; })) << "frame " << i;
    }
    g_signal_handler_disconnect(clock, painting);
    g_signal_handler_disconnect(overlay(), counting);
    return layouts;
  }

  std::unique_ptr<AstroSite> site_;
  std::unique_ptr<shell::ServiceLaunch> launch_;
  std::shared_ptr<frame::Surface> surface_;
  std::shared_ptr<shell::Window> window_;
  std::shared_ptr<shell::Webview> preview_;
  GtkWindow* gtk_ = nullptr;
};

TEST_F(FullscreenGui, OpensUnderTheHeaderAndGoesBackToTheExactFrameTwice) {
  const auto first = move_to(120, 90, 820, 700);
  ASSERT_FALSE(first.simple);
  EXPECT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  // The open laid the preview at the window's size of the moment; the resize that follows the
  // window manager's configure lays it again at the screen's.
  expect_filled("first open");
  EXPECT_TRUE(focus_in(*app_->webview(shell::kShellWebviewLabel))) << "the header has the focus";
  // Once the open has settled, nothing lays the window out again: the preview placed where it
  // already lies asks for no layout (a layout reports a resize, on which the preview is placed).
  (void)layouts_over(2);
  EXPECT_EQ(layouts_over(5), 0);

  // The shell page in one colour, the preview in another: the preview starts exactly at the header.
  const auto shell = app_->webview(shell::kShellWebviewLabel);
  eval(*shell, "document.documentElement.style.background = 'rgb(255,0,0)';"
               "document.body.style.visibility = 'hidden'; return true");
  eval(*preview_, "const s = document.createElement('style');"
                  "s.textContent = '*{visibility:hidden!important} html{background:rgb(0,0,255)!important}';"
                  "document.head.append(s); return true");
  const int bottom = gtk_widget_get_allocated_height(overlay()) - 1;
  EXPECT_TRUE(wait_for([&] {
    const auto shot = screen::shot(GTK_WIDGET(gtk_), overlay());
    return shot->at(640, 0) == screen::kRed && shot->at(640, 39) == screen::kRed && shot->at(640, 40) == screen::kBlue &&
           shot->at(0, 40) == screen::kBlue && shot->at(1279, 40) == screen::kBlue &&
           shot->at(640, bottom) == screen::kBlue;
  })) << "the preview fills the window below a 40-point header";

  // Tab from the header moves the focus into the preview; Escape there closes.
  ASSERT_TRUE(run("xdotool key --clearmodifiers Tab"));
  EXPECT_TRUE(wait_for([&] { return focus_in(*preview_); }));
  EXPECT_TRUE(open_lease());
  ASSERT_TRUE(run("xdotool key --clearmodifiers Escape"));
  EXPECT_TRUE(wait_for([&] { return !open_lease(); }));
  const auto back = frame_now();
  EXPECT_TRUE(same_frame(back, first)) << back.x << "," << back.y << " " << back.width << "x" << back.height;
  EXPECT_FALSE(back.simple);
  EXPECT_EQ(state(), R"({"active":false})");

  // From another frame, closed by the service this time.
  const auto second = move_to(150, 100, 900, 660);
  EXPECT_EQ(open(), R"({"active":true,"lease":"2","route":"/"})");
  expect_filled("second open");
  // Shift-Tab, like Tab, moves the focus from the header to the preview and never reaches the shell
  // page; Control-Tab is left to the page.
  ASSERT_TRUE(wait_for([&] { return focus_in(*shell); }));
  eval(*shell, "window.keysSeen = []; addEventListener('keydown', e => keysSeen.push("
               "(e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key), true); return true");
  ASSERT_TRUE(run("xdotool key --clearmodifiers shift+Tab"));
  EXPECT_TRUE(wait_for([&] { return focus_in(*preview_); }));
  ASSERT_TRUE(qm_focus_fullscreen_shell(window_->id(), shell->id()));
  ASSERT_TRUE(run("xdotool key --clearmodifiers ctrl+Tab"));
  EXPECT_TRUE(wait([&] { return eval(*shell, "return keysSeen.includes('ctrl+Tab')") == "true"; }));
  EXPECT_EQ(eval(*shell, "return keysSeen.includes('shift+Tab')"), "false") << eval(*shell, "return keysSeen");
  EXPECT_TRUE(open_lease());
  EXPECT_EQ(call("native:preview-fullscreen-close", json::Array{}), R"({"active":false})");
  const auto again = frame_now();
  EXPECT_TRUE(same_frame(again, second)) << again.x << "," << again.y << " " << again.width << "x" << again.height;
  EXPECT_FALSE(again.simple);
}

TEST_F(FullscreenGui, APageChangeIsTheNewRouteAndAServiceStopEndsIt) {
  const auto before = frame_now();
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  expect_filled("open");
  ASSERT_TRUE(preview_->navigate(site_->origin() + "/about?from=fullscreen#top"));
  EXPECT_TRUE(wait([&] { return state() == R"({"active":true,"lease":"1","route":"/about?from=fullscreen#top"})"; }))
      << state();

  broker::service_disconnected(launch_->disconnect, json::Value(nullptr));
  EXPECT_TRUE(wait_for([&] { return !open_lease(); }));
  const auto back = frame_now();
  EXPECT_TRUE(same_frame(back, before)) << back.x << "," << back.y << " " << back.width << "x" << back.height;
  EXPECT_EQ(state(), R"({"active":false})");
}

}  // namespace
}  // namespace qm::gui_test
