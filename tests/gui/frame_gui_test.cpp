// Preview frames over a real shell webview: a red shell page and a blue preview page (with a green
// square at its top-left corner) in one window, window pixels read back from the display and real
// clicks sent with xdotool. Every wait is for a condition (a frame painted, a pixel, a page
// counter), bounded by a generous deadline. These tests run alone on the shared display (see
// CMakeLists.txt): a window of a gui test running beside them would cover their pixels and clicks.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/internal.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "qm/scheme.h"
#include "qm/selection.h"
#include "qm/webview.h"
#include "qm/window.h"
#include "remove_tree.h"
#include "screen.h"
#include "stage/stage.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using screen::kBlue;
using screen::kGreen;
using screen::kRed;
using screen::Rgb;

constexpr const char* kCounter =
    "<script>window.c=0;window.last=null;addEventListener('mousedown',e=>{c++;last=[e.clientX,e.clientY];});</script>";
const std::string kShellPage =
    std::string("<!doctype html><html><body style='margin:0;background:#ff0000'>") + kCounter + "</body></html>";
const std::string kPreviewPage = std::string(
                                     "<!doctype html><html><body style='margin:0;background:#0000ff'>"
                                     "<div style='position:absolute;left:0;top:0;width:100px;height:100px;"
                                     "background:#00ff00'></div>") +
                                 kCounter + "</body></html>";

void serve(void*, const char* url, qm_scheme_response* response) {
  const std::string u = url;
  const std::string* page = u == "qmframe://pages/shell.html"     ? &kShellPage
                            : u == "qmframe://pages/preview.html" ? &kPreviewPage
                                                                  : nullptr;
  if (page == nullptr) return;
  response->status = 200;
  response->content_type = "text/html; charset=utf-8";
  response->body = reinterpret_cast<const uint8_t*>(page->data());
  response->length = page->size();
}

void loaded(void* context, int event, const char*) {
  if (event == QM_LOAD_FINISHED) ++*static_cast<int*>(context);
}

class FrameGui : public ::testing::Test {
 public:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "run one gui test per process (ctest does)";
    used = true;
    char pattern[] = "/tmp/qm-frame-gui-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ASSERT_TRUE(qm_app_init()) << "no display";
    ASSERT_TRUE(qm_scheme_register("qmframe", serve, nullptr));
    const qm_window_events events{};
    window_ = qm_window_create("frames", 800, 600, 800, 600, &events);
    ASSERT_NE(window_, 0u);
    const qm_webview_hooks hooks{&loads_, nullptr, loaded, nullptr, nullptr, nullptr, nullptr};
    const qm_webview_options shell{"qmframe://pages/shell.html", {0, 0, 800, 600}, true, nullptr, nullptr, nullptr};
    shell_ = qm_webview_create(window_, &shell, &hooks, nullptr, nullptr);
    const qm_webview_options preview{"qmframe://pages/preview.html", {0, 0, 1, 1}, false, nullptr, nullptr, nullptr};
    preview_ = qm_webview_create(window_, &preview, &hooks, nullptr, nullptr);
    ASSERT_NE(shell_, 0u);
    ASSERT_NE(preview_, 0u);
    qm_window_show(window_);
    gtk::WindowEntry* entry = gtk::find_window(window_);
    toplevel_ = GTK_WIDGET(entry->window);
    overlay_ = GTK_WIDGET(entry->overlay);
    ASSERT_TRUE(pump_until([&] { return loads_ >= 2 && gtk_widget_get_mapped(toplevel_); }));
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(toplevel_));
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer raw) { ++*static_cast<int*>(raw); }),
                     &paints_);
  }
  void TearDown() override {
    if (!home_.empty()) remove_tree(home_);
  }

  static bool pump_until(const std::function<bool()>& done) { return screen::wait_for(done); }

  // Waits until the window has painted at least once more.
  void next_frame() {
    const int seen = paints_;
    ASSERT_TRUE(pump_until([&] { return paints_ > seen; }));
  }

  using Shot = screen::Shot;
  std::unique_ptr<Shot> shot() { return screen::shot(toplevel_, overlay_); }

  // Every point has its colour: checked on the display until it does, then once more on the
  // following frame so that a passing flicker does not count.
  using Expect = std::vector<std::pair<std::pair<int, int>, Rgb>>;
  static std::string mismatches(const Shot& s, const Expect& expect) {
    std::string out;
    for (const auto& [p, c] : expect) {
      const Rgb got = s.at(p.first, p.second);
      if (!(got == c)) {
        out += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")=" + std::to_string(got.r) + "," +
               std::to_string(got.g) + "," + std::to_string(got.b) + " ";
      }
    }
    return out;
  }
  void expect_pixels(const Expect& expect) {
    std::string last;
    const bool ok = pump_until([&] {
      last = mismatches(*shot(), expect);
      return last.empty();
    });
    EXPECT_TRUE(ok) << last;
  }

  // Points of a rectangle's inside edges (coloured `inside`) and just outside them (`outside`).
  static void edges(Expect& e, int x, int y, int w, int h, Rgb inside, Rgb outside) {
    const int cx = x + w / 2, cy = y + h / 2;
    for (const auto& p : {std::pair{x, cy}, {x + w - 1, cy}, {cx, y}, {cx, y + h - 1}, {cx, cy}})
      e.push_back({p, inside});
    for (const auto& p : {std::pair{x - 1, cy}, {x + w, cy}, {cx, y - 1}, {cx, y + h}}) {
      if (p.first >= 0 && p.second >= 0 && p.first < 800 && p.second < 600) e.push_back({p, outside});
    }
  }
  // A grid over a rectangle, all one colour.
  static void grid(Expect& e, int x, int y, int w, int h, Rgb c) {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) e.push_back({{x + i * (w - 1) / 7, y + j * (h - 1) / 7}, c});
    }
  }

  std::string eval(qm_webview webview, const char* body) {
    std::optional<std::string> out;
    qm_webview_evaluate(
        webview, body,
        +[](void* raw, const char* json, const char* error) {
          *static_cast<std::optional<std::string>*>(raw) = json ? std::string(json) : "error: " + std::string(error);
        },
        &out);
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    return out.value_or("timeout");
  }

  // Clicks at a content point through the X server, then waits until one of the pages counts it.
  // Answers which page did: "shell" or "preview".
  std::string click(int x, int y) {
    const std::string before_shell = eval(shell_, "return window.c"),
                      before_preview = eval(preview_, "return window.c");
    EXPECT_TRUE(screen::click(toplevel_, overlay_, x, y));
    std::string who;
    EXPECT_TRUE(pump_until([&] {
      if (eval(shell_, "return window.c") != before_shell) who = "shell";
      if (eval(preview_, "return window.c") != before_preview) who += "preview";
      return !who.empty();
    }));
    return who;
  }

  static qm_placement at(double x, double y, double w, double h) { return qm_placement{x, y, w, h, w, h, 1, 0, 0}; }

  std::string home_;
  qm_window window_ = 0;
  qm_webview shell_ = 0, preview_ = 0;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  int loads_ = 0;
  int paints_ = 0;
};

TEST_F(FrameGui, SelectionBorderIsDrawnAroundTheElementAndTakesNoClick) {
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  expect_pixels({{{150, 150}, kGreen}, {{300, 250}, kBlue}});
  // The accent colour as the clip's theme gives it (Adwaita's blue when it names none), in bytes.
  GtkWidget* clip = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(gtk::find_webview(preview_)->view)));
  GdkRGBA colour{0.208, 0.518, 0.894, 1.0};
  gtk_style_context_lookup_color(gtk_widget_get_style_context(clip), "theme_selected_bg_color", &colour);
  const Rgb accent{static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
                   static_cast<int>(colour.blue * 255 + 0.5)};
  const auto near = [](Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; };
  // The border's 2 pixels inside each edge of the green square's rectangle; inside and outside unchanged.
  const Expect bordered{{{100, 150}, accent}, {{101, 150}, accent}, {{102, 150}, kGreen}, {{198, 150}, accent},
                        {{199, 150}, accent}, {{197, 150}, kGreen}, {{150, 100}, accent}, {{150, 199}, accent},
                        {{150, 150}, kGreen}, {{200, 150}, kBlue}, {{150, 200}, kBlue}};
  const auto shows = [&](const Expect& expect) {
    std::string last;
    const bool ok = pump_until([&] {
      const auto s = shot();
      last.clear();
      for (const auto& [p, c] : expect) {
        const Rgb got = s->at(p.first, p.second);
        if (!near(got, c)) last += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ") ";
      }
      return last.empty();
    });
    EXPECT_TRUE(ok) << last;
  };
  const char* url = "qmframe://pages/preview.html";
  ASSERT_TRUE(qm_preview_selection_highlight(preview_, url, "ticket", 0, 0, 100, 100));
  shows(bordered);
  // A click on the border reaches the page below it.
  EXPECT_EQ(click(100, 150), "preview");
  // Refusals change nothing: a rectangle outside the clip, another page.
  EXPECT_FALSE(qm_preview_selection_highlight(preview_, url, "other", 400, 0, 50, 50));
  EXPECT_FALSE(qm_preview_selection_highlight(preview_, "qmframe://pages/shell.html", "other", 0, 0, 50, 50));
  qm_preview_selection_clear(preview_, "other");
  shows(bordered);
  qm_preview_selection_clear(preview_, "ticket");
  expect_pixels({{{100, 150}, kGreen}, {{101, 150}, kGreen}, {{150, 100}, kGreen}});
}

TEST_F(FrameGui, PlacedMovedScaledHiddenAndDetachedFrameShowsExactlyWhereItShould) {
  ASSERT_TRUE(qm_place_frame(preview_, at(120, 80, 400, 300)));
  Expect placed;
  edges(placed, 120, 80, 400, 300, kBlue, kRed);
  placed.insert(placed.end(), {{{120, 80}, kGreen}, {{219, 179}, kGreen}, {{220, 130}, kBlue}, {{170, 180}, kBlue}});
  grid(placed, 600, 0, 200, 600, kRed);
  expect_pixels(placed);

  // Moved and resized: the area it leaves shows the shell, with nothing stale and no window
  // background.
  ASSERT_TRUE(qm_place_frame(preview_, at(300, 200, 250, 250)));
  Expect moved;
  edges(moved, 300, 200, 250, 250, kBlue, kRed);
  grid(moved, 120, 80, 180, 300, kRed);
  grid(moved, 300, 80, 220, 120, kRed);
  expect_pixels(moved);
  // Moved sideways at the same size, which needs no new page content: the strip it leaves is the
  // shell's again in the very frame that shows the preview at its new place.
  ASSERT_TRUE(qm_place_frame(preview_, at(400, 200, 250, 250)));
  expect_pixels({{{649, 325}, kBlue}});
  Expect sideways;
  edges(sideways, 400, 200, 250, 250, kBlue, kRed);
  grid(sideways, 300, 200, 100, 250, kRed);
  EXPECT_EQ(mismatches(*shot(), sideways), "");

  // Scaled by half and scrolled: the 100 px square shows as 50 px, 20 CSS px of it scrolled away.
  const qm_placement half{100, 100, 200, 150, 440, 300, 0.5, 20, 0};
  ASSERT_TRUE(qm_place_frame(preview_, half));
  const Expect scaled{{{100, 100}, kGreen}, {{139, 149}, kGreen}, {{140, 125}, kBlue}, {{120, 150}, kBlue},
                      {{99, 125}, kRed},    {{120, 99}, kRed},    {{299, 249}, kBlue}, {{300, 200}, kRed},
                      {{200, 250}, kRed},   {{400, 300}, kRed}};
  expect_pixels(scaled);
  EXPECT_EQ(eval(preview_, "return [innerWidth, innerHeight]"), "[440,300]");

  // A refused placement hides the frame and a good one shows it again.
  Expect gone;
  grid(gone, 100, 100, 200, 150, kRed);
  for (const qm_placement& bad :
       {at(700, 0, 101, 100), at(-1, 0, 10, 10), at(0, 0, 0, 10), qm_placement{0, 0, 10, 10, 10, 10, 0, 0, 0}}) {
    EXPECT_FALSE(qm_place_frame(preview_, bad));
    expect_pixels(gone);
    ASSERT_TRUE(qm_place_frame(preview_, half));
    expect_pixels(scaled);
  }
  ASSERT_TRUE(qm_place_frame_hidden(preview_, half));
  expect_pixels(gone);
  // The whole layout, with the slack on its far edges.
  ASSERT_TRUE(qm_place_frame(preview_, at(0, 0, 800.01, 600.01)));
  expect_pixels({{{0, 0}, kGreen}, {{99, 99}, kGreen}, {{100, 50}, kBlue}, {{400, 300}, kBlue}, {{799, 599}, kBlue}});
  qm_hide_frame(preview_);
  Expect all_red;
  grid(all_red, 0, 0, 800, 600, kRed);
  expect_pixels(all_red);

  // Detached: out of the window for good.
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 200, 150)));
  expect_pixels({{{250, 200}, kBlue}});
  qm_detach_frame(preview_);
  expect_pixels(all_red);
  EXPECT_FALSE(qm_place_frame(preview_, at(100, 100, 200, 150)));
  double w = 0, h = 0;
  ASSERT_TRUE(qm_shell_layout_size(window_, &w, &h));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  qm_webview_destroy(preview_);
}

TEST_F(FrameGui, APageViewAtThePlatformsLimitIsShownAndOnePastItIsRefused) {
  // The limit is in the display's pixels: at 200% a page 8192 CSS pixels high makes a view 16384
  // points high, which is 16384 pixels at one pixel a point and half as many points at two. The
  // frame shows the view's top: the 100 px square drawn 200 points big.
  const int device = gtk_widget_get_scale_factor(toplevel_);
  const double limit = QM_FRAME_VIEW_LIMIT / device;
  const qm_placement tall{100, 100, 400, 300, 390, limit / 2, 2, 0, 0};
  ASSERT_TRUE(qm_place_frame(preview_, tall));
  const Expect shown{{{100, 100}, kGreen}, {{299, 299}, kGreen}, {{300, 250}, kBlue}, {{499, 399}, kBlue},
                     {{500, 250}, kRed},   {{300, 400}, kRed}};
  expect_pixels(shown);
  // The page keeps its viewport.
  EXPECT_EQ(eval(preview_, "return [innerWidth, innerHeight]"), "[390," + std::to_string(static_cast<int>(limit / 2)) + "]");
  GtkWidget* view = GTK_WIDGET(gtk::find_webview(preview_)->view);
  EXPECT_EQ(gtk_widget_get_allocated_height(view) * device, QM_FRAME_VIEW_LIMIT);

  // One CSS pixel more is refused: the frame is hidden rather than given a view WebKit cannot draw.
  Expect gone;
  grid(gone, 100, 100, 400, 300, kRed);
  for (const qm_placement& past : {qm_placement{100, 100, 400, 300, 390, limit / 2 + 1, 2, 0, 0},
                                   qm_placement{100, 100, 400, 300, 1200, 32000, 4, 0, 0}}) {
    EXPECT_FALSE(qm_place_frame(preview_, past));
    expect_pixels(gone);
    ASSERT_TRUE(qm_place_frame(preview_, tall));
    expect_pixels(shown);
  }
  EXPECT_EQ(gtk_widget_get_allocated_height(view) * device, QM_FRAME_VIEW_LIMIT);
}

TEST_F(FrameGui, DrawingHolesShowTheShellAndHitHolesTakeItsClicks) {
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 500, 400)));
  // A hit hole (a content region the page must be able to click), a paint hole (drawn only), the
  // catalogue ghost (drawn only) and the back control (a hit hole).
  const qm_rect hit{150, 300, 100, 80}, paint{300, 300, 100, 80}, ghost{450, 300, 100, 80}, back{450, 150, 60, 40};
  // The interactive regions are among the content regions, which all cut the drawing.
  const qm_rect paints[] = {hit, paint};
  qm_frame_refresh_mask(window_, preview_, paints, 2, &hit, 1, true, ghost, qm_rect{}, qm_rect{}, back, qm_rect{});
  Expect holes;
  for (const qm_rect& r : {hit, paint, ghost, back}) {
    edges(holes, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height),
          kRed, kBlue);
  }
  expect_pixels(holes);

  EXPECT_EQ(click(200, 340), "shell");  // hit hole
  EXPECT_EQ(eval(shell_, "return window.last"), "[200,340]");
  EXPECT_EQ(click(350, 340), "preview");  // paint hole: drawn, not clickable
  EXPECT_EQ(eval(preview_, "return window.last"), "[250,240]");
  EXPECT_EQ(click(500, 340), "preview");  // catalogue ghost
  EXPECT_EQ(click(480, 170), "shell");    // back control
  EXPECT_EQ(click(300, 200), "preview");
  EXPECT_EQ(click(50, 50), "shell");  // beside the frame

  // A new hole set shows on the next frame, the old holes closing with it; clicks follow at once.
  const qm_rect moved_hit{250, 160, 40, 40};
  qm_frame_refresh_mask(window_, preview_, &moved_hit, 1, &moved_hit, 1, true, qm_rect{}, qm_rect{}, qm_rect{},
                        qm_rect{}, qm_rect{});
  next_frame();
  Expect next;
  edges(next, 250, 160, 40, 40, kRed, kBlue);
  grid(next, 150, 300, 100, 80, kBlue);
  grid(next, 450, 150, 60, 40, kBlue);
  EXPECT_EQ(mismatches(*shot(), next), "");
  EXPECT_EQ(click(270, 180), "shell");
  EXPECT_EQ(click(200, 340), "preview");

  // Many paint holes draw through a bitmap, cut at pixel centres.
  std::vector<qm_rect> many;
  for (int i = 0; i < 150; ++i) many.push_back(qm_rect{210.0 + (i % 15) * 25, 210.0 + (i / 15) * 25, 10, 10});
  // The first 140 are interactive; clicks in the last ten reach the preview.
  qm_frame_refresh_mask(window_, preview_, many.data(), many.size(), many.data(), 140, true, qm_rect{}, qm_rect{},
                        qm_rect{}, qm_rect{}, qm_rect{});
  Expect bitmap;
  for (const qm_rect& r : many) edges(bitmap, static_cast<int>(r.x), static_cast<int>(r.y), 10, 10, kRed, kBlue);
  expect_pixels(bitmap);
  EXPECT_EQ(click(215, 215), "shell");
  EXPECT_EQ(click(315, 440), "shell");    // the 140th
  EXPECT_EQ(click(565, 440), "preview");

  // The stage hidden: only the card cuts, in shell layout coordinates.
  qm_frame_refresh_mask(window_, preview_, nullptr, 0, nullptr, 0, false, qm_rect{}, qm_rect{}, qm_rect{}, qm_rect{},
                        qm_rect{});
  ASSERT_TRUE(qm_frame_toast_cutout(preview_, qm_rect{400, 400, 150, 60}));
  Expect card;
  edges(card, 400, 400, 150, 60, kRed, kBlue);
  grid(card, 210, 210, 10, 10, kBlue);
  expect_pixels(card);
  EXPECT_EQ(click(420, 420), "shell");
  EXPECT_FALSE(qm_frame_toast_cutout(preview_, qm_rect{0, 0, -5, 5}));
  ASSERT_TRUE(qm_frame_toast_cutout(preview_, qm_rect{}));
  Expect closed;
  grid(closed, 400, 400, 150, 60, kBlue);
  expect_pixels(closed);
}

// Any child laid over the content after a frame was placed (here a plain label, then the drawing
// stage) leaves the frame's page drawn, and drawn again as it changes: under the stage's
// transparent parts, cut with the stage's cut-outs, placed before or after the stage came, and
// once the stage is hidden.
TEST_F(FrameGui, FramesKeepPaintingUnderChildrenAddedLaterAndUnderTheStage) {
  const Rgb kMagenta{255, 0, 255}, kYellow{255, 255, 0}, kCyan{0, 255, 255};
  const auto paint = [&](qm_webview webview, const char* colour) {
    eval(webview, (std::string("document.body.style.background='") + colour + "'; return 1").c_str());
  };
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 400, 300)));
  expect_pixels({{{150, 150}, kGreen}, {{300, 250}, kBlue}, {{600, 250}, kRed}});

  GtkWidget* label = gtk_label_new("label");
  gtk_widget_show(label);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), label);
  expect_pixels({{{150, 150}, kGreen}, {{300, 250}, kBlue}, {{600, 250}, kRed}});
  paint(preview_, "#ff00ff");
  expect_pixels({{{300, 250}, kMagenta}});
  gtk_widget_destroy(label);

  // The stage over the frame: a yellow square outline from content (170, 170), its left bar 169..170
  // wide, with a drawing-only cut-out across that bar.
  auto stage = std::make_shared<stage::Stage>(window_, nullptr);
  const Result<json::Value> scene = json::read(
      R"([{"sessionId": "s1", "revision": "r1", "islands": [{"id": "a", "frameId": "f",
          "bounds": {"x": 0, "y": 0, "width": 300, "height": 300}, "layers": [{"id": "l", "name": "Objects 1",
          "kind": "objects", "level": 0, "drawings": [{"kind": "rectangle", "id": "d1", "x": 20, "y": 20,
          "width": 100, "height": 100, "color": "#ffff00"}]}]}]}])");
  ASSERT_TRUE(scene.has_value());
  ASSERT_TRUE(stage->invoke("stage:scene", scene->as_array(), false).has_value());
  const qm_stage_region cutout{160, 220, 20, 30, false};
  const auto place_stage = [&](bool hidden) {
    return qm_stage_place(window_, stage->new_handle(), hidden, &cutout, 1, false, qm_rect{150, 150, 500, 400},
                          qm_rect{}, qm_rect{}, qm_rect{}, qm_rect{}, qm_rect{});
  };
  ASSERT_TRUE(place_stage(false));
  const Expect under_stage{{{170, 200}, kYellow}, {{170, 260}, kYellow}, {{170, 235}, kRed},
                           {{300, 250}, kMagenta}, {{230, 230}, kMagenta}, {{600, 250}, kRed}};
  expect_pixels(under_stage);
  paint(preview_, "#00ffff");
  expect_pixels({{{300, 250}, kCyan}, {{170, 200}, kYellow}, {{170, 235}, kRed}});

  // A second frame placed once the stage exists goes below it, and paints as the first does.
  const qm_webview_hooks hooks{&loads_, nullptr, loaded, nullptr, nullptr, nullptr, nullptr};
  const qm_webview_options options{"qmframe://pages/preview.html", {0, 0, 1, 1}, false, nullptr, nullptr, nullptr};
  const qm_webview later = qm_webview_create(window_, &options, &hooks, nullptr, nullptr);
  ASSERT_NE(later, 0u);
  ASSERT_TRUE(pump_until([&] { return loads_ >= 3; }));
  ASSERT_TRUE(qm_place_frame(later, at(520, 150, 200, 300)));
  expect_pixels({{{540, 300}, kBlue}, {{270, 200}, kYellow}, {{300, 250}, kCyan}, {{760, 300}, kRed}});
  paint(later, "#ff00ff");
  expect_pixels({{{540, 300}, kMagenta}, {{270, 200}, kYellow}});

  // The stage hidden: both frames whole again and still painting.
  ASSERT_TRUE(place_stage(true));
  expect_pixels({{{170, 200}, kCyan}, {{170, 235}, kCyan}, {{300, 250}, kCyan}, {{540, 300}, kMagenta}});
  paint(preview_, "#0000ff");
  paint(later, "#00ffff");
  expect_pixels({{{170, 200}, kBlue}, {{300, 250}, kBlue}, {{540, 300}, kCyan}, {{600, 250}, kCyan}});
}

TEST_F(FrameGui, PreviewPageIsDeniedCameraAndMicrophone) {
  WebKitWebView* view = gtk::find_webview(preview_)->view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  ASSERT_TRUE(qm_place_frame(preview_, at(100, 100, 300, 200)));
  // Anything that would allow the request comes after the frame's own handler, which must have
  // answered it already.
  int asked_later = 0;
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer raw) -> gboolean {
                     ++*static_cast<int*>(raw);
                     webkit_permission_request_allow(request);
                     return TRUE;
                   }),
                   &asked_later);
  for (const char* constraints : {"{video: true}", "{audio: true}", "{audio: true, video: true}"}) {
    const std::string body = std::string("try { await navigator.mediaDevices.getUserMedia(") + constraints +
                             "); return 'allowed'; } catch (e) { return e.name; }";
    EXPECT_EQ(eval(preview_, body.c_str()), "\"NotAllowedError\"") << constraints;
  }
  EXPECT_EQ(asked_later, 0);
}

}  // namespace
}  // namespace qm::gui_test
