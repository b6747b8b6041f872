// The menu bar and the agency icon in the real GTK shell.
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "gtk/internal.h"
#include "gui_fixture.h"
#include "shell/agency_dock.h"
#include "shell/bridge.h"
#include "shell/menu.h"
#include "support/base64.h"

namespace qm::gui_test {
namespace {

std::string send_state(const std::string& state_js) {
  return post_script("{command: 'host_invoke', channel: 'shell-menu:state', direction: 'send', args: [" + state_js +
                     "]}");
}

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// What a menu item shows: its text with mnemonics resolved.
std::string shown_label(GtkWidget* item) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

class GuiMenu : public GuiShell {
 public:
  GtkWindow* gtk_window() { return gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->window; }
  GtkWidget* bar() {
    GtkWidget* column = gtk_bin_get_child(GTK_BIN(gtk_window()));
    GtkWidget* first = children(column).front();
    return GTK_IS_MENU_BAR(first) ? first : nullptr;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (GtkWidget* item : children(bar())) out.push_back(shown_label(item));
    return out;
  }
  // The item of a submenu of the bar by its shown label.
  GtkWidget* item(const std::string& submenu, const std::string& label) {
    for (GtkWidget* title : children(bar())) {
      if (shown_label(title) != submenu) continue;
      for (GtkWidget* i : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(title)))) {
        if (shown_label(i) == label) return i;
      }
    }
    return nullptr;
  }
  void focus() {
    gtk_window_present(gtk_window());
    pump_until([&] { return gtk_window_is_active(gtk_window()) == TRUE; });
  }
  // Presses an accelerator on the main window.
  bool press(guint keyval, GdkModifierType mods) { return gtk_accel_groups_activate(G_OBJECT(gtk_window()), keyval, mods); }
};

TEST_F(GuiMenu, TheMenuBarFollowsThePagesStateAndItsCommandsReachThePage) {
  ASSERT_NO_FATAL_FAILURE(start(shell::Wiring{}));
  ASSERT_NE(bar(), nullptr);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Quillmere", "File", "Edit", "View", "Window", "Help"}));
  // The shell page keeps the size it was made with, below the bar.
  // (A realized window takes its new size from the window system, so the page may see it a moment later.)
  eval_until(*app_->webview(shell::kShellWebviewLabel), "return [innerWidth, innerHeight]", "[1280,880]");
  GtkWidget* open = item("File", "Open existing project\u2026");
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(open));
  EXPECT_NE(item("Quillmere", "Quit Quillmere"), nullptr);
  EXPECT_NE(item("View", "Actual Size"), nullptr);

  EXPECT_EQ(eval(send_state("{available: ['open-project', 'catalogue', 'git'], active: 'catalogue'}")), R"({"ok":null})");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Quillmere", "File", "Edit", "View", "Project", "Window", "Help"}));
  EXPECT_TRUE(gtk_widget_get_sensitive(open));
  GtkWidget* catalogue = item("Project", "Catalogue & Components");
  ASSERT_NE(catalogue, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(catalogue)));
  EXPECT_FALSE(gtk_widget_get_sensitive(item("Project", "Islands")));
  EXPECT_EQ(eval(send_state("{available: ['open-project', 'open-project']}")),
            R"({"error":"The Desktop menu state is invalid."})");

  // Ctrl+O on the focused window reaches the subscribed page as "shell-menu:command".
  EXPECT_EQ(eval(post_script("{command: 'host_subscribe', channel: 'shell-menu:command'}")), R"({"ok":null})");
  eval("window.__commands = []; window.addEventListener('quillmere:host-event', e => window.__commands.push(e.detail));"
       "return null");
  focus();
  EXPECT_TRUE(press(GDK_KEY_o, GDK_CONTROL_MASK));
  // Choosing a section leaves its mark as the page set it.
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Project", "Git")));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item("Project", "Git"))));
  // New project is not available: no command.
  EXPECT_FALSE(press(GDK_KEY_n, GDK_CONTROL_MASK));
  eval_until(*app_->webview("shell"), "return window.__commands.length", "2");
  EXPECT_EQ(eval("return window.__commands.map(d => [d.channel, ...d.args])"),
            R"([["shell-menu:command","open-project"],["shell-menu:command","git"]])");

  // Zoom acts on the shell webview natively.
  auto* view = WEBKIT_WEB_VIEW(gtk::find_webview(app_->webview("shell")->id())->view);
  EXPECT_TRUE(press(GDK_KEY_equal, GDK_CONTROL_MASK));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.2);
  EXPECT_TRUE(press(GDK_KEY_0, GDK_CONTROL_MASK));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.0);

  // A reload empties the menu.
  eval("location.reload(); return null");
  pump_until([&] { return titles().size() == 6; });
  EXPECT_FALSE(gtk_widget_get_sensitive(open));
}

// A solid opaque PNG of the given size, made with GdkPixbuf.
std::string solid_png(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0xD02030FF);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

int alpha_at(GdkPixbuf* p, int x, int y) {
  return gdk_pixbuf_get_pixels(p)[y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p) + 3];
}

// The first and last pixel at least half covered along the middle row (or column) lie where the
// image's edges at `from` and `to` say, give or take the resampling.
void expect_extent(GdkPixbuf* p, bool along_row, double from, double to) {
  const int side = gdk_pixbuf_get_width(p);
  int first = -1, last = -1;
  for (int i = 0; i < side; ++i) {
    const int a = along_row ? alpha_at(p, i, side / 2) : alpha_at(p, side / 2, i);
    if (a < 128) continue;
    if (first < 0) first = i;
    last = i;
  }
  EXPECT_NEAR(first, from, 1.5) << (along_row ? "left" : "top");
  EXPECT_NEAR(last + 1, to, 1.5) << (along_row ? "right" : "bottom");
}

class GuiDock : public GuiShell {
 public:
  GtkWindow* gtk_window() { return gtk::find_window(app_->window(shell::kMainWindowLabel)->id())->window; }

  // Applies from a thread of its own, as the service's reader does, and waits for the completion.
  Result<void> apply(json::Value arg) {
    std::optional<Result<void>> immediate, done;
    std::thread reader([&] {
      immediate = shell::agency_dock::apply(app_->window(shell::kMainWindowLabel), json::Array{std::move(arg)},
                                            [&](Result<void> r) { done = r; });
    });
    reader.join();
    if (!*immediate) return *immediate;
    pump_until([&] { return done.has_value(); });
    return *done;
  }
  std::vector<GdkPixbuf*> icons() {
    std::vector<GdkPixbuf*> out;
    GList* list = gtk_window_get_icon_list(gtk_window());
    for (GList* l = list; l != nullptr; l = l->next) out.push_back(GDK_PIXBUF(l->data));
    g_list_free(list);
    return out;
  }
};

TEST_F(GuiDock, TheIconIsComposedShownWithTheWindowAndABadImageIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(apply(json::String(base64::encode(solid_png(100, 50)))).has_value());
  const auto set = icons();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(gdk_pixbuf_get_width(set[0]), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(set[0]), 256);
  EXPECT_EQ(gdk_pixbuf_get_width(set[1]), 512);
  // 100 x 50 is drawn 204.8 x 102.4 in the 256 square, centred: x from 25.6 to 230.4, y from
  // 76.8 to 179.2 (edges measured where the image covers half a pixel).
  GdkPixbuf* small = set[0];
  EXPECT_EQ(alpha_at(small, 128, 128), 255);
  EXPECT_EQ(alpha_at(small, 2, 2), 0);
  expect_extent(small, true, 25.6, 230.4);
  expect_extent(small, false, 76.8, 179.2);

  // Hidden, the window has the default icon; shown again, the custom one.
  gtk_widget_hide(GTK_WIDGET(gtk_window()));
  EXPECT_TRUE(icons().empty());
  gtk_widget_show(GTK_WIDGET(gtk_window()));
  EXPECT_EQ(icons().size(), 2u);

  // A valid header over data that does not decode: refused on the main thread, and the earlier
  // icon goes.
  std::string broken = solid_png(16, 16);
  for (std::size_t i = 33; i < broken.size(); ++i) broken[i] = static_cast<char>(0x5A);
  const auto refused = apply(json::String(base64::encode(broken)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The agency Dock icon is invalid.");
  EXPECT_TRUE(icons().empty());

  // A declared width of 513 is refused before anything is decoded.
  std::string wide = solid_png(16, 16);
  wide[18] = 0x02;
  wide[19] = 0x01;
  const auto too_wide = apply(json::String(base64::encode(wide)));
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error(), "The agency Dock icon is invalid.");

  ASSERT_TRUE(apply(json::String(base64::encode(solid_png(512, 512)))).has_value());
  ASSERT_EQ(icons().size(), 2u);
  // 512 fills 80 % of the square, centred: 409.6 of 512.
  expect_extent(icons()[1], true, 51.2, 460.8);
  expect_extent(icons()[1], false, 51.2, 460.8);
  ASSERT_TRUE(apply(nullptr).has_value());
  EXPECT_TRUE(icons().empty());
}

}  // namespace
}  // namespace qm::gui_test
