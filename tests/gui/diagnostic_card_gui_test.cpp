// The diagnostic card over the live preview of the real Astro test site: the card's rectangle shows
// the shell webview through the frame (window pixels) and takes its clicks (real clicks through the
// X server); a new page in the frame closes the hole and, once loaded, tells the shell page that
// it may send its card again. Runs alone on the display (see CMakeLists.txt).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "gtk/internal.h"
#include "opened_live_frame.h"
#include "qm/frame.h"
#include "screen.h"

namespace qm::gui_test {
namespace {

// A red shell page that counts its clicks and the host events it hears.
constexpr const char* kShellPage =
    "data:text/html,<body style='margin:0;background:%23ff0000'><script>window.c=0;window.events=[];"
    "addEventListener('mousedown',()=>c++);"
    "addEventListener('quillmere:host-event',(e)=>events.push(e.detail.channel));</script></body>";

// The fixture's window.
constexpr double kWidth = 900, kHeight = 700;
// Centred on the layout's bottom edge, as the shell places its card.
constexpr const char* kCard = R"(["site-error",{"x":250,"y":600,"width":400,"height":100}])";

class DiagnosticCardGui : public OpenedLiveFrame {
 public:
  void SetUp() override {
    OpenedLiveFrame::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    shell::WebviewSpec wanted;
    wanted.label = std::string(shell::kShellWebviewLabel);
    wanted.url = kShellPage;
    wanted.bounds = qm_rect{0, 0, kWidth, kHeight};
    wanted.auto_resize = true;
    auto shell = app_->create_webview(*window_, wanted, shell::WebviewHooks{});
    ASSERT_TRUE(shell) << shell.error();
    shell_ = *shell;
    admit(site_->origin() + "/");
  }

  // Whether the window shows the shell's red at a content point.
  bool red_at(int x, int y) { return screen::shot(top(), overlay())->at(x, y) == screen::kRed; }
  GtkWidget* top() { return GTK_WIDGET(gtk::find_window(window_->id())->window); }
  GtkWidget* overlay() { return GTK_WIDGET(gtk::find_window(window_->id())->overlay); }

  // Clicks a content point through the X server; answers whether the shell page counted it (else
  // the click is waited for in the preview page).
  bool shell_takes_click(int x, int y, const shell::Webview& preview) {
    const std::string shell_before = eval(*shell_, "return window.c");
    const std::string preview_before = eval(preview, "return window.qmClicks || 0");
    EXPECT_TRUE(screen::click(top(), overlay(), x, y));
    bool shell = false;
    EXPECT_TRUE(wait([&] {
      shell = eval(*shell_, "return window.c") != shell_before;
      return shell || eval(preview, "return window.qmClicks || 0") != preview_before;
    }));
    return shell;
  }

  std::string cut(const char* args) {
    std::optional<std::string> answer;
    const frame::JsonCompletionSlot slot([&](Result<json::Value> r) { answer = r ? json::write(*r) : r.error(); });
    if (auto error = surface_->diagnostic_cutout_on_main(json::read(args)->as_array(), slot)) return *error;
    EXPECT_TRUE(wait([&] { return answer.has_value(); }));
    return answer.value_or("no answer");
  }

  std::shared_ptr<shell::Webview> shell_;
};

TEST_F(DiagnosticCardGui, TheCardShowsTheShellThroughTheLivePreviewAndTakesItsClicks) {
  eval_until(*shell_, "return typeof window.events", R"("object")");
  const std::string home = site_->origin() + "/";
  const auto view = open_live(home);
  ASSERT_TRUE(view);
  const auto committed = [&](const std::string& page) {
    return *surface_->live().with([&](std::optional<frame::Live>& l) {
      return l && l->committed_site && l->committed_site->href == page;
    });
  };
  ASSERT_TRUE(wait([&] { return committed(home); })) << site_->log();
  ASSERT_TRUE(qm_place_frame(view->id(), qm_placement{0, 0, kWidth, kHeight, kWidth, kHeight, 1, 0, 0}));
  eval(*view, "window.qmClicks = 0; addEventListener('mousedown', () => window.qmClicks++); return true;");
  ASSERT_TRUE(wait([&] { return !red_at(260, 610) && !red_at(100, 100); }));  // the preview covers the shell
  // The first load's end already told the shell.
  EXPECT_TRUE(wait([&] { return eval(*shell_, "return window.events") == R"(["frame:diagnostic-document-ready"])"; }));

  EXPECT_EQ(cut(kCard), "true");
  EXPECT_TRUE(wait([&] { return red_at(260, 610) && red_at(640, 690); })) << "the card's hole";
  EXPECT_FALSE(red_at(240, 610));
  EXPECT_FALSE(red_at(260, 590));
  EXPECT_TRUE(shell_takes_click(270, 620, *view));
  EXPECT_FALSE(shell_takes_click(270, 580, *view));

  // A new page closes the hole; its end tells the shell again.
  ASSERT_TRUE(view->navigate(site_->origin() + "/about/"));
  EXPECT_TRUE(wait([&] { return !red_at(260, 610); }));
  EXPECT_TRUE(wait([&] { return committed(site_->origin() + "/about/"); }));
  EXPECT_TRUE(wait([&] {
    return eval(*shell_, "return window.events") ==
           R"(["frame:diagnostic-document-ready","frame:diagnostic-document-ready"])";
  }));
  EXPECT_EQ(cut(kCard), "true");
  EXPECT_TRUE(wait([&] { return red_at(260, 610); }));
}

}  // namespace
}  // namespace qm::gui_test
