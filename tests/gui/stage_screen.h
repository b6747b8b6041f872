#pragma once
// The real shell page with the drawing stage over it, driven through the X server: what the stage
// tests that click and type as a user would share. The page's stage commands go through its own
// bridge; the pointer and the keyboard are the display's one pointer and keyboard, so these tests
// run alone on the display (tests/gui/CMakeLists.txt).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk/internal.h"
#include "gui_fixture.h"
#include "screen.h"

namespace qm::gui_test {

class StageScreen : public GuiShell {
 protected:
  GtkWidget* toplevel() { return GTK_WIDGET(gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->window); }
  GtkWidget* content() { return GTK_WIDGET(gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->overlay); }

  // xdotool's command chain through the X server, "@x,y" standing for a move to the screen position
  // of a content point: `{"@250,250", "mousedown 1", "@270,255", "mouseup 1"}`, `{"key Escape"}`.
  void xdotool(const std::vector<std::string>& steps) {
    std::string command = "xdotool";
    for (const std::string& s : steps) {
      if (s.starts_with("@")) {
        const auto comma = s.find(',');
        const auto [sx, sy] =
            screen::on_screen(toplevel(), content(), std::stoi(s.substr(1, comma - 1)), std::stoi(s.substr(comma + 1)));
        command += " mousemove " + std::to_string(sx) + " " + std::to_string(sy);
      } else {
        command += " " + s;
      }
    }
    // What the window asked of the X server (a new input shape, a shown area) is done before the
    // input arrives.
    gdk_display_sync(gdk_display_get_default());
    int status = -1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0) << command;
  }

  std::string stage_invoke(const std::string& channel, const std::string& args) {
    return eval(post_script("{command: 'stage_invoke', channel: '" + channel + "', args: " + args + "}"));
  }

  // The stage's canvas view among the content's children, once a placement made it.
  GtkWidget* canvas_area() {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(content()));
    for (GList* l = children; l != nullptr; l = l->next) {
      if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "quillmere-native-stage") == 0) found = GTK_WIDGET(l->data);
    }
    g_list_free(children);
    return found;
  }


  // Covers the shell page with a red sheet that counts its presses (window.c, window.last).
  void count_shell_presses() {
    eval(R"JS(
      const d = document.createElement('div');
      d.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;background:#ff0000;z-index:2147483647';
      window.c = 0; window.last = null;
      d.addEventListener('mousedown', (e) => { window.c++; window.last = [e.clientX, e.clientY]; });
      document.body.appendChild(d);
      return true)JS");
  }
  // Clicks at a content point; answers where the shell page saw its last press once it counted one
  // more, or "none" when the stage kept the click.
  std::string click_shell(int x, int y) {
    const std::string before = eval("return window.c");
    xdotool({"@" + std::to_string(x) + "," + std::to_string(y), "click 1"});
    std::string seen = "none";
    screen::wait_for([&] { return eval("return window.c") != before; });
    if (eval("return window.c") != before) seen = eval("return window.last");
    return seen;
  }
};

}  // namespace qm::gui_test
