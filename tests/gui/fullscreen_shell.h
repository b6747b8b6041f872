#pragma once
// The real application with a live preview of the real Astro test site, ready to go fullscreen:
// the service's host-calls sent as the service sends them, the window's presentation as the
// platform reads it, and the preview's place in the window's content. Window managers and
// compositors differ in how the window becomes active: a fixture for one of them says so in
// activate().
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "frame/surface.h"
#include "gtk/internal.h"
#include "opened_live_frame.h"
#include "qm/fullscreen.h"
#include "screen.h"
#include "shell/quit_gate.h"
#include "shell/subscriptions.h"
#include "stage_frame_gui.h"

namespace qm::gui_test {

class FullscreenShell : public StageFrameGui {
 public:
  // The service's launch is kept, so that a test can end the service as it would end.
  shell::Wiring wiring() override {
    shell::Wiring wiring;
    wiring.start_service = [this](shell::ServiceLaunch launch) {
      launch_ = std::make_unique<shell::ServiceLaunch>(launch);
      return shell::no_service()(std::move(launch));
    };
    return wiring;
  }

  void SetUp() override {
    StageFrameGui::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(launch_);
    window_ = app_->window(shell::kMainWindowLabel);
    gtk_ = gtk::find_window(window_->id())->window;
    preview_ = open_live_frame(*app_, *window_, surface_, site_->origin() + "/", false, false, true);
    ASSERT_TRUE(preview_) << site_->log();
    ASSERT_TRUE(wait([&] {
      return *surface_->live().with([](std::optional<frame::Live>& l) { return l->committed_site.has_value(); });
    }));
    ASSERT_NO_FATAL_FAILURE(activate());
    ASSERT_TRUE(screen::wait_for([&] { return gtk_window_is_active(gtk_); }));
  }
  void TearDown() override {
    preview_.reset();
    StageFrameGui::TearDown();
  }

  // Whatever the window needs, beyond being shown, to become the active one.
  virtual void activate() {}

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
  static std::string describe(const qm_fullscreen_window_state& s) {
    return std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.width) + "x" +
           std::to_string(s.height) + (s.simple ? " simple" : "") + (s.full_screen ? " full screen" : "");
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

  // Lets the quit gate pass a close of the window (as it does while the shell page has not
  // subscribed to quit requests) and closes the window, as the user would, the moment the window
  // first reads as fullscreen: inside the open's wait for the window manager, which hands the
  // display's events to GTK.
  void close_once_fullscreen() {
    app_->state<shell::QuitGate>()->reset();
    ASSERT_FALSE(app_->state<shell::QuitGate>()->state()->subscribed);
    static bool closed = false;
    g_signal_connect(gtk_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer) -> gboolean {
                       if (closed || (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0) return FALSE;
                       closed = true;
                       GdkEvent* close = gdk_event_new(GDK_DELETE);
                       close->any.window = GDK_WINDOW(g_object_ref(event->window));
                       gdk_event_put(close);
                       gdk_event_free(close);
                       return FALSE;
                     }),
                     nullptr);
  }
  // The open fails on the closed window as soon as the window went, without touching it again
  // (GTK complains of a widget read after it was freed), and nothing of it is left.
  void expect_closed_during_open() {
    int complaints = 0;
    const guint counting = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer raw) {
          ++*static_cast<int*>(raw);
          g_log_default_handler(domain, level, message, nullptr);
        },
        &complaints);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(open(), "error: The current native window cannot present fullscreen.");
    // A wait that went on with the window gone would run to its end (5 s), since a window that is
    // not there never reads as fullscreen.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    g_log_remove_handler("Gtk", counting);
    EXPECT_EQ(complaints, 0);
    EXPECT_EQ(app_->window(shell::kMainWindowLabel), nullptr);
    gtk_ = nullptr;
    EXPECT_FALSE(open_lease());
    EXPECT_EQ(state(), R"({"active":false})");
  }

  // Fills the whole screen (1280 x 800 points) with the preview under the header, as the open
  // leaves it.
  void expect_filled(const std::string& step) {
    qm_fullscreen_window_state s{};
    GdkRectangle r{};
    EXPECT_TRUE(screen::wait_for([&] {
      s = frame_now();
      r = preview_rect();
      const int w = gtk_widget_get_allocated_width(overlay()), h = gtk_widget_get_allocated_height(overlay());
      return s.simple && s.x == 0 && s.y == 0 && s.width == 1280 && s.height == 800 && w == 1280 && r.x == 0 &&
             r.y == 40 && r.width == w && r.height == h - 40;
    })) << step << ": window " << describe(s) << ", preview " << r.x << "," << r.y << " " << r.width << "x" << r.height
        << ", content " << gtk_widget_get_allocated_width(overlay()) << "x" << gtk_widget_get_allocated_height(overlay());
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
      EXPECT_TRUE(screen::wait_for([&] { return painted > seen; })) << "frame " << i;
    }
    g_signal_handler_disconnect(clock, painting);
    g_signal_handler_disconnect(overlay(), counting);
    return layouts;
  }

  std::unique_ptr<shell::ServiceLaunch> launch_;
  std::shared_ptr<shell::Window> window_;
  std::shared_ptr<shell::Webview> preview_;
  GtkWindow* gtk_ = nullptr;
};

}  // namespace qm::gui_test
