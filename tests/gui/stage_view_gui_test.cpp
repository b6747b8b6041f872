// The drawing stage's canvas view over the real shell page: placed by the page's own stage
// commands, it shows the shell through its transparent parts and its cut-outs, passes the clicks of
// the shell's controls and interactive content through to the page, and turns a mouse drag into a
// pencil stroke that the page receives as a proposal. Window pixels are read back from the display
// and the mouse is driven through the X server (xdotool), so this test runs alone on the display.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qm/frame.h"
#include "qm/stage.h"
#include "screen.h"
#include "stage_screen.h"
#include "stage/stage.h"

namespace qm::gui_test {
namespace {

using screen::kBlue;
using screen::kRed;
using screen::Rgb;
using screen::wait_for;

// An island at the world origin with one blue rectangle (world 20..120), drawn as four bars 3
// units wide across its edges; the camera is at rest, so world points are canvas points.
constexpr const char* kScene =
    R"({sessionId: "s1", revision: "r1", islands: [{id: "a", frameId: "f", bounds: {x: 0, y: 0, width: 400, height: 300},
        layers: [{id: "l", name: "Objects 1", kind: "objects", level: 0,
                  drawings: [{kind: "rectangle", id: "d1", x: 20, y: 20, width: 100, height: 100, color: "#0000ff"}]}]}]})";

// The stage at (100, 100) 500 x 400 of the shell layout, with a back control, a drawing-only
// content region across the rectangle's left bar and an interactive one below the island.
constexpr const char* kPlacement =
    R"({bounds: {x: 100, y: 100, width: 500, height: 400}, occluders: [],
        backControl: {x: 500, y: 110, width: 60, height: 40},
        canvasContent: [{bounds: {x: 110, y: 150, width: 20, height: 30}, interactive: false},
                        {bounds: {x: 300, y: 420, width: 60, height: 40}, interactive: true}]})";

class StageViewGui : public StageScreen {
 protected:
  // The red sheet of the shell, the page's stage events kept.
  void red_sheet() {
    count_shell_presses();
    eval(R"JS(
      window.stageEvents = [];
      window.addEventListener('quillmere:host-event', (e) => {
        if (e.detail.channel.startsWith('stage:')) window.stageEvents.push(e.detail.channel); });
      return true)JS");
  }

  // Colours at content points, from the window's pixels on the display.
  std::vector<Rgb> pixels(const std::vector<std::pair<int, int>>& points) {
    const auto shot = screen::shot(toplevel(), content());
    std::vector<Rgb> out;
    for (const auto& [x, y] : points) out.push_back(shot->at(x, y));
    return out;
  }
  // Every point shows its colour, on the display, within the deadline.
  std::string expect_pixels(const std::vector<std::pair<std::pair<int, int>, Rgb>>& expect) {
    std::vector<std::pair<int, int>> points;
    for (const auto& e : expect) points.push_back(e.first);
    std::string last;
    wait_for([&] {
      const std::vector<Rgb> got = pixels(points);
      last.clear();
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == expect[i].second) continue;
        last += "(" + std::to_string(points[i].first) + "," + std::to_string(points[i].second) +
                ")=" + std::to_string(got[i].r) + "," + std::to_string(got[i].g) + "," + std::to_string(got[i].b) + " ";
      }
      return last.empty();
    });
    return last;
  }

  // Thirty frame-clock ticks go by without the stage drawing a frame.
  void expect_idle(const stage::Stage& stage) {
    const std::uint64_t updates = stage.frames(stage::FrameCounter::Updates);
    int ticks = 0;
    const guint ticking = gtk_widget_add_tick_callback(
        content(), +[](GtkWidget*, GdkFrameClock*, gpointer raw) -> gboolean { return ++*static_cast<int*>(raw) > 0; },
        &ticks, nullptr);
    EXPECT_TRUE(wait_for([&] { return ticks >= 30; }));
    gtk_widget_remove_tick_callback(content(), ticking);
    EXPECT_EQ(stage.frames(stage::FrameCounter::Updates), updates);
  }
};

TEST_F(StageViewGui, TheStageShowsAndPassesTheShellThroughItsHolesAndTakesAPencilStroke) {
  ASSERT_NO_FATAL_FAILURE(start());
  red_sheet();
  ASSERT_EQ(expect_pixels({{{300, 300}, kRed}, {{170, 200}, kRed}}), "");

  ASSERT_EQ(stage_invoke("stage:scene", std::string("[") + kScene + "]"), R"({"ok":null})");
  ASSERT_EQ(stage_invoke("stage:draw-target", R"([{islandId: "a", groupId: "l"}])"), R"({"ok":null})");
  ASSERT_EQ(stage_invoke("stage:tool", R"(["pencil"])"), R"({"ok":null})");
  ASSERT_EQ(stage_invoke("stage:place", std::string("[") + kPlacement + "]"), R"({"ok":null})");

  // The bars are drawn (content 119..120 and 219..220 fully covered); the shell shows through the
  // drawing-only region across the left bar, the back control and wherever nothing is drawn.
  EXPECT_EQ(expect_pixels({{{120, 140}, kBlue},
                           {{119, 190}, kBlue},
                           {{170, 120}, kBlue},
                           {{220, 170}, kBlue},
                           {{170, 219}, kBlue},
                           {{120, 150}, kRed},
                           {{119, 165}, kRed},
                           {{120, 179}, kRed},
                           {{170, 170}, kRed},
                           {{400, 300}, kRed},
                           {{530, 130}, kRed},
                           {{99, 99}, kRed}}),
            "");

  // An idle stage draws nothing: many frame-clock ticks later no frame has been added. Its drawn
  // frames reached the window.
  const auto stage = app_->state<stage::Stage>();
  ASSERT_NE(stage, nullptr);
  EXPECT_GE(stage->frames(stage::FrameCounter::Updates), 1u);
  expect_idle(*stage);
  EXPECT_GE(stage->frames(stage::FrameCounter::GpuCompletions), 1u);
  EXPECT_GE(stage->frames(stage::FrameCounter::Presentations), 1u);

  // Clicks on the back control and on interactive content reach the page; so do drop points there,
  // and a drop point that is not a number is nowhere on the stage.
  EXPECT_EQ(click_shell(530, 130), "[530,130]");
  EXPECT_EQ(click_shell(330, 440), "[330,440]");
  double x = 0, y = 0;
  const qm_window window = app_->window(shell::kMainWindowLabel)->id();
  EXPECT_TRUE(qm_stage_drop_point(window, &x, &y, 300, 200));
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  EXPECT_FALSE(qm_stage_drop_point(window, &x, &y, 530, 130));
  EXPECT_FALSE(qm_stage_drop_point(window, &x, &y, std::nan(""), 200));

  // A drag on the island draws a pencil stroke, which the page receives as a proposal; the shell
  // never sees the presses.
  const std::string presses = eval("return window.c");
  xdotool({"@250,250", "mousedown 1", "@270,255", "@290,262", "@310,270", "@330,280", "mouseup 1"});
  EXPECT_TRUE(wait_for([&] { return eval("return window.stageEvents.includes('stage:commit')") == "true"; }))
      << eval("return window.stageEvents");
  EXPECT_EQ(eval("return window.c"), presses);

  // A placement that is not a number is refused and leaves the stage hidden.
  EXPECT_FALSE(qm_stage_place(window, stage->new_handle(), false, nullptr, 0, false, qm_rect{100, std::nan(""), 500, 400},
                              qm_rect{}, qm_rect{}, qm_rect{}, qm_rect{}, qm_rect{}));
  EXPECT_EQ(expect_pixels({{{120, 140}, kRed}, {{220, 170}, kRed}}), "");
  ASSERT_EQ(stage_invoke("stage:place", std::string("[") + kPlacement + "]"), R"({"ok":null})");
  EXPECT_EQ(expect_pixels({{{120, 140}, kBlue}}), "");

  // Without cut-outs the stage shows whole, and idles again.
  ASSERT_EQ(stage_invoke("stage:place", "[{bounds: {x: 100, y: 100, width: 500, height: 400}, occluders: []}]"),
            R"({"ok":null})");
  EXPECT_EQ(expect_pixels({{{120, 165}, kBlue}, {{400, 300}, kRed}}), "");
  expect_idle(*stage);

  // Hidden: the shell everywhere again, and its clicks.
  ASSERT_EQ(stage_invoke("stage:place", "[null]"), R"({"ok":null})");
  EXPECT_EQ(expect_pixels({{{120, 140}, kRed}, {{220, 170}, kRed}}), "");
  EXPECT_EQ(click_shell(250, 250), "[250,250]");

}

// A click that selects a drawing is announced to assistive technology as it happens, with nobody
// asking for the tree in between: the drawing's element turns selected and then, as the canvas took
// the keyboard focus with the click, focused.
TEST_F(StageViewGui, AClickThatSelectsADrawingIsAnnouncedWithTheFocus) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(stage_invoke("stage:scene", std::string("[") + kScene + "]"), R"({"ok":null})");
  ASSERT_EQ(stage_invoke("stage:tool", R"(["select"])"), R"({"ok":null})");
  ASSERT_EQ(stage_invoke("stage:place", std::string("[") + kPlacement + "]"), R"({"ok":null})");
  gtk_window_present(GTK_WINDOW(toplevel()));
  ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(GTK_WINDOW(toplevel())); }));
  // Laid out and drawn, so that the click lands on the canvas.
  ASSERT_EQ(expect_pixels({{{170, 120}, kBlue}}), "");
  GtkWidget* view = canvas_area();
  ASSERT_NE(view, nullptr);
  AtkObject* canvas = gtk_widget_get_accessible(view);
  ASSERT_EQ(atk_object_get_n_accessible_children(canvas), 1);
  AtkObject* island = atk_object_ref_accessible_child(canvas, 0);
  AtkObject* rect = atk_object_ref_accessible_child(island, 0);
  ASSERT_STREQ(atk_object_get_name(rect), "Rectangle");
  std::vector<std::string> states;
  const gulong heard = g_signal_connect(
      rect, "state-change", G_CALLBACK(+[](AtkObject*, gchar* state, gboolean on, gpointer raw) {
        const std::string which = state;
        if (which == "selected" || which == "focused") {
          static_cast<std::vector<std::string>*>(raw)->push_back(which + (on ? " 1" : " 0"));
        }
      }),
      &states);

  // On the rectangle's top bar.
  xdotool({"@170,121", "click 1"});
  EXPECT_TRUE(wait_for([&] { return states.size() >= 2; }));
  EXPECT_EQ(states, (std::vector<std::string>{"selected 1", "focused 1"}));
  EXPECT_TRUE(gtk_widget_has_focus(view));
  g_signal_handler_disconnect(rect, heard);
  g_object_unref(rect);
  g_object_unref(island);
}

// Realized anew (as when its window is), the canvas makes its renderer for the new GL context and
// hears the new frame clock: it draws again, follows the stage, and its frames are seen reaching
// the window.
TEST_F(StageViewGui, TheCanvasDrawsAgainOnceRealizedAnew) {
  ASSERT_NO_FATAL_FAILURE(start());
  red_sheet();
  ASSERT_EQ(stage_invoke("stage:scene", std::string("[") + kScene + "]"), R"({"ok":null})");
  ASSERT_EQ(stage_invoke("stage:place", "[{bounds: {x: 100, y: 100, width: 500, height: 400}, occluders: []}]"),
            R"({"ok":null})");
  ASSERT_EQ(expect_pixels({{{170, 120}, kBlue}, {{300, 300}, kRed}}), "");
  GtkWidget* view = canvas_area();
  ASSERT_NE(view, nullptr);
  gtk_widget_hide(view);
  gtk_widget_unrealize(view);
  ASSERT_EQ(expect_pixels({{{170, 120}, kRed}}), "");
  gtk_widget_show(view);
  ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(view); }));
  EXPECT_EQ(expect_pixels({{{170, 120}, kBlue}, {{300, 300}, kRed}}), "");

  // The page moves the rectangle 50 down.
  const auto stage = app_->state<stage::Stage>();
  ASSERT_NE(stage, nullptr);
  const std::uint64_t presented = stage->frames(stage::FrameCounter::Presentations);
  std::string moved = kScene;
  moved.replace(moved.find("y: 20"), 5, "y: 70");
  moved.replace(moved.find("r1"), 2, "r2");
  ASSERT_EQ(stage_invoke("stage:scene", "[" + moved + "]"), R"({"ok":null})");
  EXPECT_EQ(expect_pixels({{{170, 170}, kBlue}, {{170, 120}, kRed}}), "");
  EXPECT_TRUE(wait_for([&] { return stage->frames(stage::FrameCounter::Presentations) > presented; }));
}

}  // namespace
}  // namespace qm::gui_test
