// Files dropped on the real shell window from another process through the X server, as from a
// file manager: the page hears where and gets tokens, never paths; the service redeems a folder
// token once; the page reads a dropped image's bytes; and no file page ever loads.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtk/internal.h"
#include "screen.h"
#include "service_shell.h"

namespace qm::gui_test {
namespace {

namespace fs = std::filesystem;

bool xdotool(const std::string& args) {
  int status = -1;
  const std::string command = "xdotool " + args;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// Runs what the main loop has ready, without waiting for more.
void pump_ready() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

class GuiDrops : public GuiServiceShell {
 protected:
  void TearDown() override {
    stop_source();
    GuiServiceShell::TearDown();
  }

  // Starts the drag source at the screen point with one URI, and waits until it is shown.
  void start_source(int x, int y, const std::string& uri) {
    stop_source();
    words_.clear();
    const std::string xs = std::to_string(x), ys = std::to_string(y);
    const char* argv[] = {QM_DRAG_SOURCE, xs.c_str(), ys.c_str(), uri.c_str(), nullptr};
    gint out = -1;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &source_, nullptr, &out, nullptr, nullptr));
    GIOChannel* channel = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel, TRUE);
    watch_ = g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_output, &words_);
    g_io_channel_unref(channel);
    ASSERT_TRUE(wait([&] { return said("ready"); })) << "the drag source never showed its window";
  }
  void stop_source() {
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
    if (source_ > 0) {
      ::kill(source_, SIGTERM);
      ::waitpid(source_, nullptr, 0);
      g_spawn_close_pid(source_);
    }
    source_ = 0;
  }
  bool said(const std::string& word) const { return std::find(words_.begin(), words_.end(), word) != words_.end(); }

  // Drags from the source's middle to the screen point (device pixels) and lets go once the window
  // there has accepted the drag. The source's window is placed and sized in points at the display's
  // scale, as ours is.
  void drag_to(int x, int y) {
    const int scale = gtk_widget_get_scale_factor(shell_view());
    const int sx = (kSourceX + 50) * scale, sy = (kSourceY + 50) * scale;
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(sx) + " " + std::to_string(sy)));
    ASSERT_TRUE(xdotool("mousedown 1"));
    const int steps = 30;
    for (int i = 1; i <= steps; ++i) {
      const int px = sx + (x - sx) * i / steps;
      const int py = sy + (y - sy) * i / steps;
      ASSERT_TRUE(xdotool("mousemove " + std::to_string(px) + " " + std::to_string(py)));
      pump_ready();
    }
    ASSERT_TRUE(wait([&] { return said("begin"); })) << "the drag never started";
    // The source tells the window under the pointer where it is only as the pointer moves.
    int nudge = 0;
    ASSERT_TRUE(wait([&] {
      if (said("accepted")) return true;
      (void)xdotool("mousemove " + std::to_string(x + (nudge++ % 2)) + " " + std::to_string(y));
      pump_ready();
      return said("accepted");
    })) << "the shell window never accepted the drag";
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)));
    pump_ready();
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(wait([&] { return said("end"); }));
  }

  GtkWidget* shell_view() {
    return GTK_WIDGET(gtk::find_webview(app_->webview(shell::kShellWebviewLabel)->id())->view);
  }
  // The screen position of a point of the shell webview.
  std::pair<int, int> on_shell(int x, int y) {
    return screen::on_screen(gtk_widget_get_toplevel(shell_view()), shell_view(), x, y);
  }

  static gboolean on_output(GIOChannel* channel, GIOCondition, gpointer raw) {
    auto* words = static_cast<std::vector<std::string>*>(raw);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (line != nullptr) {
      std::string word(line, length);
      while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
      words->push_back(word);
      g_free(line);
    }
    return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
  }

  static constexpr int kSourceX = 1100, kSourceY = 620;
  GPid source_ = 0;
  guint watch_ = 0;
  std::vector<std::string> words_;
};

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

TEST_F(GuiDrops, AFolderAndAnImageDroppedFromAnotherProcessReachThePageAsTokens) {
  ASSERT_NO_FATAL_FAILURE(start(with_service()));
  const std::string folder = home_ + "/My Site";
  fs::create_directories(folder);
  const std::string image = home_ + "/hero shot.webp";
  std::string bytes("RIFF\x24\0\0\0WEBPVP8L", 15);
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::ofstream(image, std::ios::binary) << bytes;

  eval(R"(window.__folder = []; window.__image = [];
    window.desktopProjectFolderDrop.onDrop((d) => window.__folder.push(d));
    window.desktopPlotweaveImageDrop.onDrop((d) => window.__image.push(d));
    return null)");
  // The subscriptions were posted before this request; the project root arrives with the event.
  EXPECT_EQ(remote(R"(["emit", "desktop:state-changed", [{"project": {"root": ")" + home_ + R"("}}]])"), R"({"ok":null})");

  start_source(kSourceX, kSourceY, file_uri(folder));
  const auto [tx, ty] = on_shell(400, 300);
  drag_to(tx, ty);
  ASSERT_TRUE(wait([&] { return eval("return window.__folder.length + window.__image.length") == "2"; }));
  const auto folder_drop = json::read(eval("return window.__folder[0]"));
  ASSERT_TRUE(folder_drop);
  EXPECT_EQ(folder_drop->at("x"), 400);
  EXPECT_EQ(folder_drop->at("y"), 300);
  const std::string token(folder_drop->at("token").as_string());
  // A folder is no image: the image event comes with no token.
  EXPECT_EQ(sorted_keys(eval("return window.__image[0]")), R"({"token":null,"x":400,"y":300})");

  // The service redeems the folder once.
  EXPECT_EQ(remote(R"(["host-call", "native:consume-project-drop", [")" + token + R"("]])"),
            json::write(json::Object{{"ok", folder}}));
  EXPECT_EQ(remote(R"(["host-call", "native:consume-project-drop", [")" + token + R"("]])"), R"({"ok":null})");

  start_source(kSourceX, kSourceY, file_uri(image));
  const auto [ix, iy] = on_shell(410, 320);
  drag_to(ix, iy);
  ASSERT_TRUE(wait([&] { return eval("return window.__image.length") == "2"; }));
  const auto image_drop = json::read(eval("return window.__image[1]"));
  ASSERT_TRUE(image_drop);
  EXPECT_EQ(image_drop->at("x"), 410);
  ASSERT_TRUE(image_drop->at("token").is_string());
  const std::string read = eval(R"(const f = await window.desktopPlotweaveImageDrop.read()" +
                                json::write(image_drop->at("token")) + R"();
    return {name: f.name, type: f.type, bytes: btoa(String.fromCharCode(...new Uint8Array(await f.arrayBuffer())))})");
  gchar* expected = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  EXPECT_EQ(read, sorted_keys(json::write(json::Object{{"name", "hero shot.webp"}, {"type", "image/webp"}, {"bytes", expected}})));
  g_free(expected);

  // The page never saw a path, and stayed the app page.
  const std::string heard = eval("return [window.__folder, window.__image]");
  EXPECT_EQ(heard.find(home_), std::string::npos) << heard;
  EXPECT_EQ(eval("return location.href"), json::write(json::String(std::string(app_url::kPage))));
}

// A file URI names a file of this machine only without a host or with "localhost": the same path
// under another host is no local file, and the drop is answered as for one (no token).
TEST_F(GuiDrops, OnlyAFileUriOfThisMachineIsGrantedAsALocalFile) {
  ASSERT_NO_FATAL_FAILURE(start(with_service()));
  const std::string folder = home_ + "/My Site";
  fs::create_directories(folder);
  eval(R"(window.__folder = []; window.desktopProjectFolderDrop.onDrop((d) => window.__folder.push(d)); return null)");
  const std::string path = file_uri(folder).substr(std::string("file://").size());
  const struct {
    std::string uri;
    bool local;
  } cases[] = {
      {"file://otherhost" + path, false},
      {"file://LocalHost" + path, true},
  };
  int dropped = 0;
  for (const auto& c : cases) {
    start_source(kSourceX, kSourceY, c.uri);
    const auto [tx, ty] = on_shell(400, 300);
    drag_to(tx, ty);
    ++dropped;
    ASSERT_TRUE(wait([&] { return eval("return window.__folder.length") == std::to_string(dropped); })) << c.uri;
    const auto drop = json::read(eval("return window.__folder[window.__folder.length - 1]"));
    ASSERT_TRUE(drop) << c.uri;
    if (!c.local) {
      EXPECT_TRUE(drop->at("token").is_null()) << c.uri;
      continue;
    }
    ASSERT_TRUE(drop->at("token").is_string()) << c.uri;
    EXPECT_EQ(remote(R"(["host-call", "native:consume-project-drop", [)" + json::write(drop->at("token")) + "]]"),
              json::write(json::Object{{"ok", folder}}))
        << c.uri;
  }
}

}  // namespace
}  // namespace qm::gui_test
