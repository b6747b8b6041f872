// The preview fullscreen in the real application under a window manager: the host-calls open it on
// a live preview of the real Astro test site, the window fills the screen with the preview under
// the shell page's header (read back in window pixels), keys typed through the X server move the
// focus and close it, the window goes back to its exact frame, a page change of the preview becomes
// the new route, a service stop ends it, a Play ends it too, also while the window manager is still
// carrying the switch out, and a close while the open waits for the window manager fails the open.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "broker/service.h"
#include "fullscreen_shell.h"
#include "screen.h"

// Last: Xlib's macros would clash with the names above.
#include <gdk/gdkx.h>

namespace qm::gui_test {
namespace {

using screen::wait_for;

bool run(const std::string& command) {
  int status = -1;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

class FullscreenGui : public FullscreenShell {
 public:
  // The window manager gives the focus to the window as it maps; asking once more does no harm.
  void activate() override { ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(xid()))); }

  unsigned long xid() { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtk_))); }

  // A Play of `page` as the service asks for it, from a thread of its own; its answer arrives later.
  struct Played {
    std::mutex mutex;
    std::optional<std::string> answer;
    std::optional<std::string> read() {
      std::lock_guard lock(mutex);
      return answer;
    }
  };
  std::shared_ptr<Played> play(const std::string& page) {
    auto played = std::make_shared<Played>();
    std::thread([&, played] {
      surface_->play(page, false, [played](Result<void> r) {
        std::lock_guard lock(played->mutex);
        played->answer = r ? "ok" : "error: " + r.error();
      });
    }).join();
    return played;
  }
  // The phase of the fullscreen record, when there is one.
  std::optional<frame::fullscreen::Phase> phase() {
    return surface_->fullscreen()
        .state()
        .with([](frame::fullscreen::State& s) { return s.active ? std::optional(s.active->phase) : std::nullopt; })
        .value_or(std::nullopt);
  }
  // Whether the live frame shows `page` opened by Play.
  bool playing(const std::string& page) {
    return *surface_->live().with([&](std::optional<frame::Live>& l) { return l->play_mode && l->location.href == page; });
  }

  // Moves the window to a frame of its own and waits until the window manager has put it there.
  qm_fullscreen_window_state move_to(int x, int y, int width, int height) {
    gtk_window_move(gtk_, x, y);
    gtk_window_resize(gtk_, width, height);
    qm_fullscreen_window_state s{};
    EXPECT_TRUE(wait_for([&] {
      s = frame_now();
      return s.x == x && s.y == y && s.width == width && s.height == height;
    })) << describe(s);
    return s;
  }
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

TEST_F(FullscreenGui, APlayEndsAnOpenFullscreenAndCancelsOneThatIsOpening) {
  const auto before = frame_now();
  ASSERT_FALSE(before.simple);
  const std::string about = site_->origin() + "/about/";
  ASSERT_EQ(open(), R"({"active":true,"lease":"1","route":"/"})");
  expect_filled("open");
  // A Play takes the frame: the fullscreen closes, the window gets its frame back, and the Play
  // goes on in the frame.
  auto played = play(about);
  EXPECT_TRUE(wait_for([&] { return !open_lease(); }));
  EXPECT_TRUE(wait([&] { return played->read().has_value(); }));
  EXPECT_EQ(played->read(), "ok");
  EXPECT_TRUE(playing(about));
  const auto back = frame_now();
  EXPECT_TRUE(same_frame(back, before)) << describe(back);
  EXPECT_FALSE(back.simple);
  EXPECT_EQ(state(), R"({"active":false})");

  // The Play closes; the preview of the page it leaves may go fullscreen again. A Play that comes
  // while the window manager carries the switch out (the fullscreen is still opening) cancels it.
  std::optional<std::string> closed;
  surface_->hide_with_restoration(true, std::nullopt, [&](Result<void> r) { closed = r ? "ok" : r.error(); });
  ASSERT_TRUE(wait([&] { return closed.has_value(); }));
  ASSERT_EQ(closed, "ok");
  std::optional<frame::fullscreen::Phase> seen;
  struct During {
    FullscreenGui* test;
    std::optional<frame::fullscreen::Phase>* seen;
    std::shared_ptr<Played> played;
    std::string page;
  } during{this, &seen, nullptr, site_->origin() + "/"};
  const gulong switching = g_signal_connect(
      gtk_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer raw) {
        auto* d = static_cast<During*>(raw);
        if ((e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0 || d->played) return FALSE;
        *d->seen = d->test->phase();
        d->played = d->test->play(d->page);
        return FALSE;
      }),
      &during);
  EXPECT_EQ(open(), "error: The selected Astro preview changed.");
  g_signal_handler_disconnect(gtk_, switching);
  ASSERT_TRUE(during.played);
  EXPECT_EQ(seen, frame::fullscreen::Phase::Opening);
  EXPECT_FALSE(open_lease());
  EXPECT_TRUE(wait([&] { return during.played->read().has_value(); }));
  EXPECT_EQ(during.played->read(), "ok");
  EXPECT_TRUE(playing(during.page));
  const auto again = frame_now();
  EXPECT_TRUE(same_frame(again, before)) << describe(again);
  EXPECT_FALSE(again.simple);
  EXPECT_EQ(state(), R"({"active":false})");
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

TEST_F(FullscreenGui, AWindowClosedWhileTheOpenWaitsForTheWindowManagerFailsTheOpen) {
  ASSERT_NO_FATAL_FAILURE(close_once_fullscreen());
  expect_closed_during_open();
}

}  // namespace
}  // namespace qm::gui_test
