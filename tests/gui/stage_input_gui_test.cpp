// The drawing stage's canvas view takes the user's input from the X server (xdotool): keys while it
// has the keyboard, Tab through the drawings, a right click on a drawing, a drag released over a
// shell control, the wheel with and without Control. A touchpad pinch is the one input the X server
// cannot make here (GTK 3 reads touchpad gestures from Wayland only), so it is handed to the view as
// GDK would give it. What reaches the engine is read from the engine; what leaves it, from the
// shell page's stage events. The display has one pointer and one keyboard focus: these tests run
// alone on it.
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qm/stage.h"
#include "stage/stage.h"
#include "stage_screen.h"
#include "support/json.h"

namespace qm::gui_test {
namespace {

using screen::wait_for;

// An island at the world origin with two rectangles; with the camera at rest canvas points are
// world points, and the stage lies at (100, 100) of the content: canvas point p is content point
// p + (100, 100).
constexpr const char* kScene =
    R"({sessionId: "s1", revision: "r1", islands: [{id: "a", frameId: "f", bounds: {x: 0, y: 0, width: 400, height: 300},
        layers: [{id: "l", name: "Objects 1", kind: "objects", level: 0, drawings: [
          {kind: "rectangle", id: "d1", x: 20, y: 20, width: 100, height: 100, color: "#0000ff"},
          {kind: "rectangle", id: "d2", x: 200, y: 150, width: 60, height: 60, color: "#0000ff"}]}]}]})";

// A back control, and an interactive content region below the island.
constexpr const char* kPlacement =
    R"({bounds: {x: 100, y: 100, width: 500, height: 400}, occluders: [],
        backControl: {x: 500, y: 110, width: 60, height: 40},
        canvasContent: [{bounds: {x: 300, y: 420, width: 60, height: 40}, interactive: true}]})";

// Content points: on d1's left edge (a rectangle is hit along its outline), on empty canvas, on
// the back control.
constexpr const char* kOnD1 = "@120,170";
constexpr const char* kEmpty = "@450,150";
constexpr const char* kBackControl = "@530,130";

class StageInputGui : public StageScreen {
 protected:
  void SetUp() override {
    StageScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(start());
    if (HasFatalFailure()) return;
    stage_ = app_->state<stage::Stage>();
    ASSERT_NE(stage_, nullptr);
    count_shell_presses();
    eval(R"JS(
      window.stageEvents = [];
      window.addEventListener('quillmere:host-event', (e) => {
        if (e.detail.channel.startsWith('stage:') && e.detail.channel !== 'stage:camera-changed')
          window.stageEvents.push(e.detail); });
      return true)JS");
    ASSERT_EQ(stage_invoke("stage:scene", std::string("[") + kScene + "]"), R"({"ok":null})");
    ASSERT_EQ(stage_invoke("stage:draw-target", R"([{islandId: "a", groupId: "l"}])"), R"({"ok":null})");
    ASSERT_EQ(stage_invoke("stage:place", std::string("[") + kPlacement + "]"), R"({"ok":null})");
    area_ = canvas_area();
    ASSERT_NE(area_, nullptr);
    // The window has the keyboard and the canvas has shown a frame on the display.
    gtk_window_present(GTK_WINDOW(toplevel()));
    ASSERT_TRUE(wait_for([&] {
      return gtk_window_is_active(GTK_WINDOW(toplevel())) && stage_->frames(stage::FrameCounter::Presentations) > 0;
    }));
  }
  void TearDown() override {
    // A failed step may have left keys down on the display that the next test would find held.
    if (area_ != nullptr) xdotool({"keyup space Control_L Shift_L Alt_L"});
    StageScreen::TearDown();
  }

  template <class F> auto engine(F&& read) { return *stage_->engine().with(std::forward<F>(read)); }
  bool space_held() {
    return engine([](stage::Engine& e) { return e.space_held; });
  }
  std::string selected() {
    return engine([](stage::Engine& e) { return e.selection ? e.selection->drawing_id : std::string("none"); });
  }
  contract::stage::StageCamera camera() {
    return engine([](stage::Engine& e) { return e.camera; });
  }

  // The stage events the page has heard since it last forgot them (channel and arguments), once
  // there are `n` of them; forgotten in turn.
  std::string heard(std::size_t n = 1) {
    wait_for([&] { return eval("return window.stageEvents.length") == std::to_string(n); });
    return eval("const e = window.stageEvents; window.stageEvents = []; return e");
  }
  void forget() { eval("window.stageEvents = []; return true"); }
  // The page takes back what the stage proposed (no proposal pending is fine too).
  void refuse_proposal() {
    ASSERT_EQ(stage_invoke("stage:resolve-commit", R"([{sessionId: "s1", revision: "r1", accepted: false}])"),
              R"({"ok":null})");
  }

  // The canvas takes the keyboard as a click on its empty part gives it.
  void focus_canvas() {
    xdotool({kEmpty, "click 1"});
    ASSERT_TRUE(wait_for([&] { return gtk_widget_has_focus(area_) == TRUE; }));
  }

  std::shared_ptr<stage::Stage> stage_;
  GtkWidget* area_ = nullptr;
};

TEST_F(StageInputGui, KeysReachTheEngineWhileTheCanvasHasTheKeyboard) {
  focus_canvas();
  forget();
  // Keys with d1 selected: what the page hears of each.
  const auto moved = [](int x, int y, int width, int height) {
    return R"([{"args":[{"change":{"drawing":{"color":"#0000ff","height":)" + std::to_string(height) +
           R"(,"id":"d1","kind":"rectangle","width":)" + std::to_string(width) + R"(,"x":)" + std::to_string(x) +
           R"(,"y":)" + std::to_string(y) +
           R"(},"groupId":"l","kind":"transform-drawing"},"islandId":"a","revision":"r1","sessionId":"s1"}],"channel":"stage:commit"}])";
  };
  const std::string removed =
      R"([{"args":[{"change":{"drawingId":"d1","groupId":"l","kind":"remove-drawing"},"islandId":"a","revision":"r1","sessionId":"s1"}],"channel":"stage:commit"}])";
  const struct {
    const char* keys;
    std::string heard;
  } cases[] = {
      {"Right", moved(21, 20, 100, 100)},
      {"shift+Right", moved(30, 20, 100, 100)},
      {"Up", moved(20, 19, 100, 100)},
      {"alt+Down", moved(20, 20, 100, 101)},
      {"Delete", removed},
      {"BackSpace", removed},
      {"ctrl+z", R"([{"args":[{"direction":"undo","revision":"r1","sessionId":"s1"}],"channel":"stage:history"}])"},
      {"ctrl+shift+z", R"([{"args":[{"direction":"redo","revision":"r1","sessionId":"s1"}],"channel":"stage:history"}])"},
      {"Escape",
       R"([{"args":[{"revision":"r1","selection":null,"sessionId":"s1"}],"channel":"stage:selection-changed"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_EQ(stage_invoke("stage:select", R"([{islandId: "a", groupId: "l", drawingId: "d1"}])"), R"({"ok":null})");
    xdotool({"key --delay 0", c.keys});
    EXPECT_EQ(heard(), c.heard);
    refuse_proposal();
  }

  // Tab moves the selection through the drawings in stacking order; past the last one the keyboard
  // leaves the canvas. Shift-Tab goes backwards.
  ASSERT_EQ(stage_invoke("stage:select", "[null]"), R"({"ok":null})");
  xdotool({"key --delay 0 Tab"});
  ASSERT_TRUE(wait_for([&] { return selected() == "d1"; }));
  xdotool({"key --delay 0 Tab"});
  ASSERT_TRUE(wait_for([&] { return selected() == "d2"; }));
  xdotool({"key --delay 0 Tab"});
  EXPECT_TRUE(wait_for([&] { return selected() == "none" && !gtk_widget_has_focus(area_); }));
  focus_canvas();
  xdotool({"key --delay 0 shift+Tab"});
  EXPECT_TRUE(wait_for([&] { return selected() == "d2"; }));

  // With space held a drag pans by the pointer's travel; let go, space no longer pans.
  xdotool({"keydown space"});
  ASSERT_TRUE(wait_for([&] { return space_held(); }));
  xdotool({kEmpty, "mousedown 1", "@470,160", "@480,170", "mouseup 1", "keyup space"});
  ASSERT_TRUE(wait_for([&] { return !space_held(); }));
  EXPECT_EQ(json::write(camera().serialize(), json::KeyOrder::Sorted), R"({"scale":1.0,"x":30.0,"y":20.0})");

  // Space held while the page takes the keyboard (a click on its back control): the key is let go
  // where the canvas no longer sees it, and the stage must not go on panning, nor keep taking the
  // clicks of the page's interactive content.
  xdotool({"keydown space"});
  ASSERT_TRUE(wait_for([&] { return space_held(); }));
  EXPECT_EQ(click_shell(530, 130), "[530,130]");
  ASSERT_TRUE(wait_for([&] { return !gtk_widget_has_focus(area_); }));
  EXPECT_FALSE(space_held());
  xdotool({"keyup space"});
  EXPECT_FALSE(space_held());
  EXPECT_EQ(click_shell(330, 440), "[330,440]");

  // Space held while another window takes the keyboard: the same.
  focus_canvas();
  xdotool({"keydown space"});
  ASSERT_TRUE(wait_for([&] { return space_held(); }));
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(wait_for([&] { return !gtk_window_is_active(GTK_WINDOW(toplevel())); }));
  EXPECT_FALSE(space_held());
  xdotool({"keyup space"});
  gtk_widget_destroy(other);
  gtk_window_present(GTK_WINDOW(toplevel()));
  ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(GTK_WINDOW(toplevel())) == TRUE; }));
  EXPECT_FALSE(space_held());
}

// Hands the canvas one step of a touchpad pinch at canvas point (x, y), as GDK gives it to the
// view's input window.
void pinch(GtkWidget* area, GdkTouchpadGesturePhase phase, double x, double y, double scale) {
  GdkWindow* input = nullptr;
  for (GList* l = gdk_window_peek_children(gtk_widget_get_window(area)); l != nullptr; l = l->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
    if (owner == area) input = GDK_WINDOW(l->data);
  }
  ASSERT_NE(input, nullptr);
  GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
  event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(input));
  event->touchpad_pinch.time = GDK_CURRENT_TIME;
  event->touchpad_pinch.phase = static_cast<gint8>(phase);
  event->touchpad_pinch.n_fingers = 2;
  event->touchpad_pinch.x = x;
  event->touchpad_pinch.y = y;
  event->touchpad_pinch.scale = scale;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST_F(StageInputGui, ClicksDragsTheWheelAndAPinchReachTheEngine) {
  forget();
  // A right click on empty canvas asks for nothing; on a drawing of the draw target's island it asks
  // the page for that drawing's context at the shell point, and the selection stays as it was.
  xdotool({kEmpty, "click 3", kOnD1, "click 3"});
  EXPECT_EQ(heard(),
            R"([{"args":[{"drawingId":"d1","groupId":"l","islandId":"a","point":{"x":120,"y":170},"revision":"r1","sessionId":"s1"}],"channel":"stage:drawing-context"}])");
  EXPECT_EQ(selected(), "none");

  // A press on d1 selects it, and a drag released on the canvas proposes the move.
  xdotool({kOnD1, "mousedown 1", "@125,172", "@130,174", "mouseup 1"});
  EXPECT_EQ(heard(2),
            R"([{"args":[{"revision":"r1","selection":{"drawingId":"d1","groupId":"l","islandId":"a"},"sessionId":"s1"}],"channel":"stage:selection-changed"},)"
            R"({"args":[{"change":{"drawing":{"color":"#0000ff","height":100,"id":"d1","kind":"rectangle","width":100,"x":30,"y":24},"groupId":"l","kind":"transform-drawing"},"islandId":"a","revision":"r1","sessionId":"s1"}],"channel":"stage:commit"}])");
  refuse_proposal();

  // The same drag released over the page's back control, or off the canvas, hands the drawing to
  // the page at that shell point.
  for (const char* over : {kBackControl, "@60,300"}) {
    SCOPED_TRACE(over);
    xdotool({kOnD1, "mousedown 1", "@300,150", over, "mouseup 1"});
    const std::string point = std::string(over).substr(1);
    EXPECT_EQ(heard(), R"([{"args":[{"drawingId":"d1","groupId":"l","islandId":"a","point":{"x":)" +
                           point.substr(0, point.find(',')) + R"(,"y":)" + point.substr(point.find(',') + 1) +
                           R"(},"revision":"r1","sessionId":"s1"}],"channel":"stage:drawing-released"}])");
    EXPECT_TRUE(engine([](stage::Engine& e) { return e.change_pending && !e.gesture; }));
    refuse_proposal();
  }

  // The wheel pans 40 points a notch the way the content goes: the wheel turned up brings the
  // content down, turned right moves it left.
  xdotool({kEmpty, "click 4"});
  ASSERT_TRUE(wait_for([&] { return camera().y == 40; })) << camera().y;
  xdotool({"click 7"});
  ASSERT_TRUE(wait_for([&] { return camera().x == -40; })) << camera().x;
  EXPECT_EQ(camera().scale, 1);

  // With Control the wheel zooms about the pointer (canvas point 350, 50): turned up it zooms in,
  // turned down back out.
  const auto world_x = [&] { return (350 - camera().x) / camera().scale; };
  xdotool({"keydown Control_L", "click 4", "keyup Control_L"});
  ASSERT_TRUE(wait_for([&] { return camera().scale != 1; }));
  EXPECT_NEAR(camera().scale, std::exp(0.4), 1e-9);
  EXPECT_NEAR(world_x(), 390, 1e-9);
  xdotool({"keydown Control_L", "click 5", "keyup Control_L"});
  ASSERT_TRUE(wait_for([&] { return std::abs(camera().scale - 1) < 1e-9; })) << camera().scale;
  EXPECT_NEAR(world_x(), 390, 1e-9);

  // A touchpad pinch magnifies about its point by each step's share of the pinch: 2, then 3 in all.
  const double world_y = (50 - camera().y) / camera().scale;
  pinch(area_, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 350, 50, 1);
  pinch(area_, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 350, 50, 2);
  EXPECT_NEAR(camera().scale, 2, 1e-9);
  pinch(area_, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 350, 50, 3);
  pinch(area_, GDK_TOUCHPAD_GESTURE_PHASE_END, 350, 50, 3);
  EXPECT_NEAR(camera().scale, 3, 1e-9);
  EXPECT_NEAR(world_x(), 390, 1e-9);
  EXPECT_NEAR((50 - camera().y) / camera().scale, world_y, 1e-9);
}

}  // namespace
}  // namespace qm::gui_test
