// The real shell page in the real application: what the start-up watch reads of it, its failure
// banner, its theme, and the pixels of the shown window.
#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "gui_fixture.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

// The start-up watch's reading of the page: "committed" once the editor's container is a direct
// child of the root with a size, "failed" once the root's first element is the failure banner.
constexpr const char* kProbe = R"JS(
  if (location.href !== 'vremo://localhost/vremo.html' || window.top !== window || document.readyState !== 'complete') return 'waiting';
  const root = document.getElementById('desktop-root');
  const shell = root ? Array.from(root.children).find((child) => child.classList.contains('desktop-shell')) : undefined;
  if (!shell) return root?.firstElementChild?.getAttribute('role') === 'alert' ? 'failed' : 'waiting';
  const box = shell.getBoundingClientRect();
  return box.width > 0 && box.height > 0 ? 'committed' : 'waiting';
)JS";

// How long the page may take to settle: the watch's own deadline.
constexpr gint64 kSettleMicroseconds = 20 * G_USEC_PER_SEC;

class ShellPage : public GuiShell {
 public:
  // Probes until the page stops answering "waiting", or the deadline passes.
  std::string settle() {
    const gint64 deadline = g_get_monotonic_time() + kSettleMicroseconds;
    std::string answer;
    do answer = eval(kProbe);
    while (answer == "\"waiting\"" && g_get_monotonic_time() < deadline);
    return answer;
  }

  // Reloads the shell page and waits until the new document has loaded.
  void reload() {
    eval("window.qmBeforeReload = true; location.reload();");
    eval_until(*app_->webview(shell::kShellWebviewLabel),
               "return window.qmBeforeReload === undefined && document.readyState === 'complete'", "true");
  }
};

GtkWidget* shown_main_window(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = toplevels; l != nullptr && found == nullptr; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(window);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && t != nullptr && title == t) found = GTK_WIDGET(window);
  }
  g_list_free(toplevels);
  return found;
}

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")"; }

Rgb pixel(GdkPixbuf* shot, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
  return {p[0], p[1], p[2]};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The executable carries exactly the front end's last build: every listed file, its bytes and its
// type, and nothing else.
TEST(EmbeddedFrontEnd, IsExactlyTheBuildOutput) {
  const std::filesystem::path dist = QM_FRONTEND_DIST;
  const auto listing = json::read(file_text(dist / "assets.json"));
  ASSERT_TRUE(listing && listing->is_object());
  std::map<std::string, std::string> built;
  for (const auto& [path, type] : listing->get_object()) built.emplace(path, std::string(type.get_string()));
  std::map<std::string, std::string> embedded;
  for (const auto& asset : shell::embedded_assets()) {
    const std::string path(asset.path);
    embedded.emplace(path, asset.content_type);
    const std::string bytes(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
    EXPECT_EQ(bytes, file_text(dist / path.substr(1))) << path;
  }
  EXPECT_EQ(embedded, built);
  for (const char* path : {"/vremo.html", "/bridge-wait.html", "/theme-init.js", "/reference-layouts/bold.png",
                           "/reference-layouts/chair.png", "/reference-layouts/mentors.png", "/reference-layouts/stories.png"}) {
    EXPECT_TRUE(embedded.contains(path)) << path;
  }
}

TEST_F(ShellPage, TheWindowIsShownOnceTheRealPageHasCommittedItsShell) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(settle(), "\"committed\"");
  EXPECT_EQ(eval(R"JS(
    const root = document.documentElement;
    return [root.lang, root.dataset.theme, document.title, document.characterSet,
            Array.from(document.body.children, (c) => c.id + ':' + c.innerHTML).join(' ')];
  )JS"),
            R"(["en","light","Quillmere Desktop","UTF-8","desktop-root:<div class=\"desktop-shell\"></div> roundtrip-root: new-project-root:"])");
  // The page's own policy is the one the scheme sends with it.
  std::string policy = "\"";
  policy += context_->content_security_policy;
  policy += '"';
  EXPECT_EQ(eval("return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content"), policy);
  // The light tokens, and the typefaces of the shell's and the editor's stylesheets served from
  // the executable and decoded.
  EXPECT_EQ(eval("return getComputedStyle(document.documentElement).backgroundColor"), "\"rgb(250, 250, 247)\"");
  EXPECT_EQ(eval(R"JS(
    const fonts = ['400 16px Aeonik', 'italic 700 16px Aeonik', '16px "Geist Variable"', 'italic 300 16px "Geist Variable"',
                   'italic 500 16px Switzer', '600 16px "DM Sans"', '16px "Space Mono"'];
    const faces = await Promise.all(fonts.map((font) => document.fonts.load(font, 'Quillmere')));
    return faces.map((loaded) => loaded.map((face) => face.status).join()).join(' ');
  )JS"),
            "\"loaded loaded loaded loaded loaded loaded loaded\"");

  // What the window shows: the page's background. The shot is kept for a person to look at.
  GtkWidget* window = shown_main_window(context_->product_name);
  ASSERT_NE(window, nullptr);
  GdkWindow* surface = gtk_widget_get_window(window);
  const int width = gdk_window_get_width(surface);
  const int height = gdk_window_get_height(surface);
  const gint64 deadline = g_get_monotonic_time() + kSettleMicroseconds;
  GdkPixbuf* shot = nullptr;
  Rgb centre;
  do {
    eval("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))");
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (shot != nullptr) g_object_unref(shot);
    shot = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
    ASSERT_NE(shot, nullptr);
    centre = pixel(shot, width / 2, height / 2);
  } while (centre != Rgb{250, 250, 247} && g_get_monotonic_time() < deadline);
  const std::string path = std::string(QM_SCREENSHOT_DIR) + "/shell-page.png";
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  std::cout << "screenshot: " << path << '\n';
  EXPECT_EQ(centre, (Rgb{250, 250, 247}));
  g_object_unref(shot);
}

TEST_F(ShellPage, AFailingEntryModuleShowsTheFailureBanner) {
  // The quit guard's subscription is refused, so the entry module fails before the editor.
  shell::Wiring wiring;
  refuse_quit_guard(wiring);
  ASSERT_NO_FATAL_FAILURE(start_judged(wiring));
  EXPECT_EQ(phase(), shell::Startup::Phase::RecoveryShown);
  ASSERT_EQ(settle(), "\"failed\"");
  EXPECT_EQ(eval(R"JS(
    const root = document.getElementById('desktop-root');
    return Array.from(root.children, (c) => [c.tagName, c.getAttribute('role'), c.textContent]);
  )JS"),
            R"([["P","alert","Quit protection is unavailable. Restart Quillmere Desktop to reconnect."]])");
}

TEST_F(ShellPage, TheThemeFollowsTheStoredPreference) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(settle(), "\"committed\"");
  struct Case {
    const char* stored;
    const char* shown;  // data-theme and the root's background
  } cases[] = {
      {"dark", R"x(["dark","rgb(0, 0, 0)"])x"},
      {"sepia", R"x(["light","rgb(250, 250, 247)"])x"},
      {"light", R"x(["light","rgb(250, 250, 247)"])x"},
  };
  for (const auto& c : cases) {
    eval(std::string("localStorage.setItem('quillmere-desktop-theme', '") + c.stored + "')");
    reload();
    EXPECT_EQ(eval("return [document.documentElement.dataset.theme, getComputedStyle(document.documentElement).backgroundColor]"),
              c.shown)
        << c.stored;
  }
}

}  // namespace
}  // namespace qm::gui_test
