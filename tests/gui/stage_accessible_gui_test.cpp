// The drawing stage's ATK tree on a stand-in canvas view: islands, drawings and handles with their
// names, frames and actions, built from the stage's document; actions that reach the engine; every
// change announced as an assistive technology expects, in this process and over AT-SPI; and a tree
// that goes with its view.
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../canvas/canvas_test_support.h"
#include "gtk/stage_accessible.h"
#include "gui_fixture.h"
#include "qm/stage.h"
#include "screen.h"
#include "stage/stage.h"

// A plain widget standing in for the canvas view: its class installs the canvas's accessible.
struct QmTestCanvas {
  GtkDrawingArea parent;
};
struct QmTestCanvasClass {
  GtkDrawingAreaClass parent_class;
};
G_DEFINE_TYPE(QmTestCanvas, qm_test_canvas, GTK_TYPE_DRAWING_AREA)
static void qm_test_canvas_init(QmTestCanvas*) {}
static void qm_test_canvas_class_init(QmTestCanvasClass* klass) {
  qm::gtk::stage_accessible::install(GTK_WIDGET_CLASS(klass));
}

namespace qm::gui_test {
namespace {

using namespace qm::canvas::testing;
using canvas::engine::Engine;

std::string name(AtkObject* o) { return atk_object_get_name(o) ? atk_object_get_name(o) : ""; }

// Child i, with the reference the caller keeps for the test's length.
AtkObject* child(AtkObject* o, int i) {
  AtkObject* c = atk_object_ref_accessible_child(o, i);
  if (c != nullptr) g_object_unref(c);  // its parent keeps it until the next query
  return c;
}

std::vector<std::string> actions(AtkObject* o) {
  std::vector<std::string> out;
  if (!ATK_IS_ACTION(o)) return out;
  for (int i = 0; i < atk_action_get_n_actions(ATK_ACTION(o)); ++i) out.push_back(atk_action_get_name(ATK_ACTION(o), i));
  return out;
}

int action_index(AtkObject* o, const std::string& wanted) {
  const auto all = actions(o);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == wanted) return static_cast<int>(i);
  }
  return -1;
}

// An element's name with its accessible id when it has one: "Rectangle#d1".
std::string label(AtkObject* o) {
  const char* id = atk_object_get_accessible_id(o);
  return name(o) + (id != nullptr && *id != '\0' ? std::string("#") + id : "");
}

// The signals that the canvas's tree emits, as text: "add Island 1 [2] <- Rectangle#d2", "remove
// ...", "selected Rectangle#d1 1", "showing ...", "bounds Rectangle#d1" (with " (stale)" when the
// rectangle it carries is not the element's frame at that moment), "name Note#d2". The canvas's own
// states and bounds are GTK's and are left out, and so is focus, which follows the display's
// keyboard focus.
class Signals {
 public:
  Signals() {
    hook("children-changed", ATK_TYPE_OBJECT, &Signals::children);
    hook("state-change", ATK_TYPE_OBJECT, &Signals::state);
    hook("bounds-changed", ATK_TYPE_COMPONENT, &Signals::bounds);
    hook("property-change", ATK_TYPE_OBJECT, &Signals::property);
  }
  ~Signals() {
    for (const auto& [id, hook] : hooks_) g_signal_remove_emission_hook(id, hook);
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // What was emitted since the last call, sorted.
  std::vector<std::string> take() {
    std::vector<std::string> out = std::move(seen_);
    seen_.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t count() const { return seen_.size(); }

 private:
  using Record = void (Signals::*)(GSignalInvocationHint*, const GValue*);

  static bool ours(AtkObject* o) {
    return g_strcmp0(G_OBJECT_TYPE_NAME(o), "QmStageElement") == 0 ||
           G_TYPE_CHECK_INSTANCE_TYPE(o, qm::gtk::stage_accessible::canvas_accessible_type());
  }
  static bool element(AtkObject* o) { return g_strcmp0(G_OBJECT_TYPE_NAME(o), "QmStageElement") == 0; }

  void hook(const char* signal, GType type, Record record) {
    const guint id = g_signal_lookup(signal, type);
    records_.push_back({this, record});
    const gulong h = g_signal_add_emission_hook(
        id, 0,
        +[](GSignalInvocationHint* hint, guint, const GValue* values, gpointer raw) -> gboolean {
          auto* r = static_cast<std::pair<Signals*, Record>*>(raw);
          if (ours(ATK_OBJECT(g_value_get_object(&values[0])))) (r->first->*(r->second))(hint, values);
          return TRUE;
        },
        &records_.back(), nullptr);
    hooks_.emplace_back(id, h);
  }
  void children(GSignalInvocationHint* hint, const GValue* values) {
    auto* child = static_cast<AtkObject*>(g_value_get_pointer(&values[2]));
    seen_.push_back(std::string(g_quark_to_string(hint->detail)) + " " + label(ATK_OBJECT(g_value_get_object(&values[0]))) +
                    " [" + std::to_string(g_value_get_uint(&values[1])) + "] <- " + (child ? label(child) : "?"));
  }
  void state(GSignalInvocationHint*, const GValue* values) {
    AtkObject* o = ATK_OBJECT(g_value_get_object(&values[0]));
    const std::string which = g_value_get_string(&values[1]);
    if (!element(o) || which == "focused") return;
    seen_.push_back(which + " " + label(o) + " " + (g_value_get_boolean(&values[2]) ? "1" : "0"));
  }
  void bounds(GSignalInvocationHint*, const GValue* values) {
    AtkObject* o = ATK_OBJECT(g_value_get_object(&values[0]));
    if (!element(o)) return;
    const auto* r = static_cast<const AtkRectangle*>(g_value_get_boxed(&values[1]));
    gint x = 0, y = 0, w = 0, h = 0;
    atk_component_get_extents(ATK_COMPONENT(o), &x, &y, &w, &h, ATK_XY_WINDOW);
    const bool current = r->x == x && r->y == y && r->width == w && r->height == h;
    seen_.push_back("bounds " + label(o) + (current ? "" : " (stale)"));
  }
  void property(GSignalInvocationHint* hint, const GValue* values) {
    AtkObject* o = ATK_OBJECT(g_value_get_object(&values[0]));
    if (element(o) && g_strcmp0(g_quark_to_string(hint->detail), "accessible-name") == 0) seen_.push_back("name " + label(o));
  }

  std::list<std::pair<Signals*, Record>> records_;
  std::vector<std::pair<guint, gulong>> hooks_;
  std::vector<std::string> seen_;
};

// An accessibility bus of this test's own, for this process and the probes it starts. The desktop's
// shared one is not used: its registry, which every gui process of the run registers with, stops
// answering new applications after a while of processes coming and going, and a test on it then
// fails for another test's sake.
class PrivateAccessibilityBus {
 public:
  PrivateAccessibilityBus() {
    dir_ = std::filesystem::temp_directory_path() / ("qm-a11y-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string address = "unix:path=" + (dir_ / "bus").string();
    // Set first: the bus passes it on to the registry it starts, and GTK and the probes read it.
    ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    const std::string listen = "--address=" + address;
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--nofork"),
                     const_cast<gchar*>("--config-file=/usr/share/defaults/at-spi2/accessibility.conf"),
                     const_cast<gchar*>(listen.c_str()), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    // Its own process group, so that the registry it starts goes with it.
    const GSpawnChildSetupFunc own_group = [](gpointer) { ::setpgid(0, 0); };
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, own_group, nullptr, &pid_, nullptr, &out,
                                  nullptr, &error)) {
      error_ = error ? error->message : "dbus-daemon did not start";
      if (error) g_error_free(error);
      return;
    }
    // The bus prints its address once it listens.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') {
    }
    ::close(out);
  }
  ~PrivateAccessibilityBus() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  GPid pid_ = 0;
  std::string error_;
};

class StageAccessibleGui : public GuiShell {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.error().empty()) << bus_.error();
    GuiShell::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    view_ = GTK_WIDGET(g_object_new(qm_test_canvas_get_type(), nullptr));
    // The canvas first, and below it a widget that takes the focus after it.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), view_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
    pump_until([&] { return gtk_widget_get_mapped(view_); });
    stage_ = std::make_shared<stage::Stage>(qm_window{0}, nullptr);
    handle_ = stage_->new_handle();
    ASSERT_TRUE(*stage_->engine().with([](Engine& e) {
      return e.set_scene(scene("r1", {island("a", {10, 20, 200, 100},
                                             {objects("g", 1, {rectangle("d1", 5, 5, 20, 10), pencil("p1", {{0, 0}, {4, 2}})})}),
                                      island("b", {0, 0, 1, 1}, {})}))
          .has_value();
    }));
    gtk_widget_set_name(view_, "canvas");
    qm::gtk::stage_accessible::attach(view_, handle_);
  }
  void TearDown() override {
    if (view_ != nullptr) qm::gtk::stage_accessible::attach(view_, nullptr);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (handle_ != nullptr) qm_stage_release(handle_);
    GuiShell::TearDown();
  }

  template <class F> auto engine(F&& fn) { return *stage_->engine().with(std::forward<F>(fn)); }

  // Lets `n` frames of the window's frame clock go by.
  void frames(int n) {
    int ticks = 0;
    const guint ticking = gtk_widget_add_tick_callback(
        window_, +[](GtkWidget*, GdkFrameClock*, gpointer raw) -> gboolean { return ++*static_cast<int*>(raw) > 0; },
        &ticks, nullptr);
    EXPECT_TRUE(screen::wait_for([&] { return ticks >= n; }));
    gtk_widget_remove_tick_callback(window_, ticking);
  }

  PrivateAccessibilityBus bus_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::shared_ptr<stage::Stage> stage_;
  qm_stage* handle_ = nullptr;
};

TEST_F(StageAccessibleGui, TheTreeShowsTheSceneAndItsActionsReachTheEngine) {
  AtkObject* canvas = gtk_widget_get_accessible(view_);
  ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(canvas, qm::gtk::stage_accessible::canvas_accessible_type()));
  EXPECT_EQ(name(canvas), "Island canvas");
  EXPECT_EQ(atk_object_get_role(canvas), ATK_ROLE_PANEL);
  ASSERT_EQ(atk_object_get_n_accessible_children(canvas), 2);
  AtkObject* a = child(canvas, 0);
  EXPECT_EQ(name(a), "Island 1");
  EXPECT_EQ(name(child(canvas, 1)), "Island 2");
  ASSERT_EQ(atk_object_get_n_accessible_children(a), 2);
  AtkObject* rect = child(a, 0);
  EXPECT_EQ(name(rect), "Rectangle");
  EXPECT_EQ(name(child(a, 1)), "Path");
  EXPECT_EQ(atk_object_get_role(rect), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_accessible_id(rect), "d1");
  EXPECT_EQ(atk_object_get_parent(rect), a);
  EXPECT_EQ(actions(rect), std::vector<std::string>{"press"});
  EXPECT_EQ(atk_object_get_n_accessible_children(rect), 0);
  // World (15, 25, 20, 10) at scale 1 from the view's top left, which is the window's.
  gint x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(rect), &x, &y, &w, &h, ATK_XY_WINDOW);
  EXPECT_EQ((std::vector<gint>{x, y, w, h}), (std::vector<gint>{15, 25, 20, 10}));

  // Press selects: the same elements stay, the drawing now offers the moves and four corner
  // handles.
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(rect), 0));
  EXPECT_EQ(engine([](Engine& e) { return e.selection->drawing_id; }), "d1");
  ASSERT_EQ(atk_object_get_n_accessible_children(canvas), 2);
  EXPECT_EQ(child(canvas, 0), a);
  EXPECT_EQ(child(a, 0), rect);
  EXPECT_EQ(actions(rect), (std::vector<std::string>{"press", "Move Left", "Move Right", "Move Up", "Move Down"}));
  AtkStateSet* states = atk_object_ref_state_set(rect);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_SELECTED));
  g_object_unref(states);
  ASSERT_EQ(atk_object_get_n_accessible_children(rect), 4);
  AtkObject* bottom_right = child(rect, 2);
  EXPECT_EQ(name(bottom_right), "Bottom-right handle");
  EXPECT_EQ(actions(bottom_right), (std::vector<std::string>{"Resize Left", "Resize Right", "Resize Up", "Resize Down"}));

  // Resize Down on the bottom-right handle proposes one unit more height.
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(bottom_right), action_index(bottom_right, "Resize Down")));
  EXPECT_EQ(engine([](Engine& e) { return e.transform_preview; }), rectangle("d1", 5, 5, 20, 11));
  // Pending: the next action is refused.
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(rect), action_index(rect, "Move Right")));

  // A one-unit island at scale 0.5 still gets a one-pixel frame; hidden, the canvas has no children.
  ASSERT_TRUE(engine([](Engine& e) { return e.set_camera({0, 0, 0.5}).has_value(); }));
  ASSERT_EQ(atk_object_get_n_accessible_children(canvas), 2);
  atk_component_get_extents(ATK_COMPONENT(child(canvas, 1)), &x, &y, &w, &h, ATK_XY_WINDOW);
  EXPECT_EQ((std::vector<gint>{w, h}), (std::vector<gint>{1, 1}));
  gtk_widget_hide(view_);
  EXPECT_EQ(atk_object_get_n_accessible_children(canvas), 0);
  gtk_widget_show(view_);

  // Tab walks the drawings; past the last one the selection goes and so does the focus.
  ASSERT_TRUE(engine([](Engine& e) { return e.resolve("s1", "r1", false).has_value(); }));
  ASSERT_TRUE(engine([](Engine& e) { return e.set_selection(std::nullopt).has_value(); }));
  gtk_widget_set_can_focus(view_, TRUE);
  gtk_widget_grab_focus(view_);
  EXPECT_TRUE(qm::gtk::stage_accessible::tab(view_, false));
  EXPECT_EQ(engine([](Engine& e) { return e.selection->drawing_id; }), "d1");
  EXPECT_TRUE(qm::gtk::stage_accessible::tab(view_, false));
  EXPECT_EQ(engine([](Engine& e) { return e.selection->drawing_id; }), "p1");
  (void)qm::gtk::stage_accessible::tab(view_, false);
  EXPECT_FALSE(engine([](Engine& e) { return e.selection.has_value(); }));
  EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(window_)), view_);
  gtk_widget_show(view_);
  qm::gtk::stage_accessible::attach(view_, nullptr);
  EXPECT_EQ(atk_object_get_n_accessible_children(canvas), 0);
}

// Every change is announced without anyone asking for the tree: picked up on the view's frame clock,
// whatever made it. Each case waits for the signals it expects, lets a few more frames go by, and
// then compares everything that came.
TEST_F(StageAccessibleGui, EveryChangeIsAnnouncedOnTheFrameClock) {
  AtkObject* canvas = gtk_widget_get_accessible(view_);
  ASSERT_EQ(atk_object_get_n_accessible_children(canvas), 2);
  Signals signals;
  const auto show = [&](const std::string& revision, std::vector<IslandDrawing> drawings) {
    EXPECT_TRUE(engine([&](Engine& e) {
      return e.set_scene(scene(revision, {island("a", {10, 20, 200, 100}, {objects("g", 1, std::move(drawings))}),
                                          island("b", {0, 0, 1, 1}, {})}))
          .has_value();
    }));
  };
  const std::vector<std::string> handles_added = {
      "add Rectangle#d1 [0] <- Top-left handle", "add Rectangle#d1 [1] <- Top-right handle",
      "add Rectangle#d1 [2] <- Bottom-right handle", "add Rectangle#d1 [3] <- Bottom-left handle"};
  const std::vector<std::string> handles_moved = {"bounds Top-left handle", "bounds Top-right handle",
                                                  "bounds Bottom-right handle", "bounds Bottom-left handle"};
  const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a mouse-down selects the rectangle",
       [&] {
         qm_stage_pointer(handle_, 0, false, false, false, 20, 30);
         qm_stage_pointer(handle_, 2, false, false, false, 20, 30);
       },
       joined({"selected Rectangle#d1 1"}, handles_added)},
      {"the page moves it", [&] { show("r2", {rectangle("d1", 6, 5, 20, 10), pencil("p1", {{0, 0}, {4, 2}})}); },
       joined({"bounds Rectangle#d1"}, handles_moved)},
      {"a drawing comes",
       [&] { show("r3", {rectangle("d1", 6, 5, 20, 10), pencil("p1", {{0, 0}, {4, 2}}), rectangle("d2", 60, 5, 20, 10)}); },
       {"add Island 1 [2] <- Rectangle#d2"}},
      {"a drawing goes", [&] { show("r4", {rectangle("d1", 6, 5, 20, 10), rectangle("d2", 60, 5, 20, 10)}); },
       {"remove Island 1 [1] <- Path#p1"}},
      {"a label changes", [&] { show("r5", {rectangle("d1", 6, 5, 20, 10), canvas::testing::label("d2", 60, 5, "Note")}); },
       {"bounds Note#d2", "name Note#d2"}},
      {"the camera moves", [&] { EXPECT_TRUE(engine([](Engine& e) { return e.set_camera({10, 5, 1}).has_value(); })); },
       joined({"bounds Island 1", "bounds Island 2", "bounds Note#d2", "bounds Rectangle#d1"}, handles_moved)},
      {"the view hides", [&] { gtk_widget_hide(view_); },
       {"remove Island canvas [1] <- Island 2", "remove Island canvas [0] <- Island 1"}},
      {"the view shows", [&] { gtk_widget_show(view_); },
       {"add Island canvas [0] <- Island 1", "add Island canvas [1] <- Island 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(screen::wait_for([&] { return signals.count() >= c.expected.size(); })) << ::testing::PrintToString(signals.take());
    frames(3);
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(signals.take(), expected);
  }
}

// Destroying the view lets its tree go: nothing keeps the canvas's accessible or its elements alive.
TEST_F(StageAccessibleGui, TheTreeGoesWithItsView) {
  AtkObject* canvas = gtk_widget_get_accessible(view_);
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(child(child(canvas, 0), 0)), 0));  // with handles
  AtkObject* rect = child(child(canvas, 0), 0);
  ASSERT_EQ(atk_object_get_n_accessible_children(rect), 4);
  gpointer alive[] = {canvas, child(canvas, 0), child(canvas, 1), rect, child(rect, 0)};
  for (gpointer& p : alive) g_object_add_weak_pointer(G_OBJECT(p), &p);
  gtk_widget_destroy(view_);
  view_ = nullptr;
  // The bridge to AT-SPI may hold an element until its next idle turn.
  EXPECT_TRUE(screen::wait_for([&] { return std::ranges::all_of(alive, [](gpointer p) { return p == nullptr; }); }));
  for (gpointer& p : alive) {
    if (p != nullptr) g_object_remove_weak_pointer(G_OBJECT(p), &p);
  }
}

// An assistive technology in another process keeps what it read in its cache and learns of every
// change from the events: it selects the rectangle and moves it (the move reaches the engine as a
// proposal), then sees the page's new scene, a camera move and a mouse-down that selects another
// drawing, each in its cache without ever clearing it.
TEST_F(StageAccessibleGui, AnAssistiveTechnologyKeepsItsCacheCurrentThroughTheEvents) {
  const std::string output = std::filesystem::temp_directory_path() / ("qm-atspi-" + std::to_string(::getpid()) + ".json");
  const std::string pid = std::to_string(::getpid());
  gchar* argv[] = {const_cast<gchar*>(QM_ATSPI_PROBE), const_cast<gchar*>(pid.c_str()),
                   const_cast<gchar*>(output.c_str()), nullptr};
  GPid child = 0;
  gint out = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child,
                                       nullptr, &out, nullptr, &error))
      << (error ? error->message : "");
  bool ended = false;
  g_child_watch_add(child, [](GPid p, gint, gpointer done) {
    *static_cast<bool*>(done) = true;
    g_spawn_close_pid(p);
  }, &ended);
  // The changes the probe asks for, one line each.
  const std::function<void(const std::string&)> change = [&](const std::string& line) {
    if (line == "scene") {
      // The move right is still a proposal; the page accepts it and adds a rectangle.
      EXPECT_EQ(engine([](Engine& e) { return e.transform_preview; }), rectangle("d1", 6, 5, 20, 10));
      EXPECT_TRUE(engine([](Engine& e) {
        return e.set_scene(scene("r2", {island("a", {10, 20, 200, 100},
                                               {objects("g", 1, {rectangle("d1", 6, 5, 20, 10), pencil("p1", {{0, 0}, {4, 2}}),
                                                                 rectangle("d2", 60, 5, 20, 10)})}),
                                        island("b", {0, 0, 1, 1}, {})}))
            .has_value();
      }));
    } else if (line == "camera") {
      EXPECT_TRUE(engine([](Engine& e) { return e.set_camera({10, 5, 1}).has_value(); }));
    } else if (line == "pointer") {
      // A click in the middle of the new rectangle, world (70, 10) of island a.
      qm_stage_pointer(handle_, 0, false, false, false, 90, 35);
      qm_stage_pointer(handle_, 2, false, false, false, 90, 35);
    } else {
      ADD_FAILURE() << "the probe asked for " << line;
    }
  };
  GIOChannel* lines = g_io_channel_unix_new(out);
  g_io_channel_set_close_on_unref(lines, TRUE);
  struct Reader {
    const std::function<void(const std::string&)>* change;
    bool open = true;
  } reader{&change};
  const guint watch = g_io_add_watch_full(
      lines, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      +[](GIOChannel* channel, GIOCondition, gpointer raw) -> gboolean {
        gchar* line = nullptr;
        gsize terminator = 0;
        if (g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
        line[terminator] = '\0';
        (*static_cast<Reader*>(raw)->change)(line);
        g_free(line);
        return TRUE;
      },
      &reader, +[](gpointer raw) { static_cast<Reader*>(raw)->open = false; });
  // The probe's calls are answered by this main loop.
  pump_until([&] { return ended; });
  if (reader.open) g_source_remove(watch);
  g_io_channel_unref(lines);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(output);
  const auto seen = json::read(text.str());
  ASSERT_TRUE(seen && seen->is_object()) << text.str();
  const json::Object& o = seen->as_object();
  ASSERT_FALSE(o.contains("error")) << text.str();
  const auto tree = [&](const char* step) -> const json::Object& { return o.at(step).as_object().at("tree").as_object(); };
  const auto drawing = [](const json::Object& canvas, std::size_t island, std::size_t i) -> const json::Object& {
    return canvas.at("children").as_array().at(island).as_object().at("children").as_array().at(i).as_object();
  };
  const json::Object& before = o.at("before").as_object();
  EXPECT_EQ(before.at("name").as_string(), "Island canvas");
  const json::Object rect = drawing(before, 0, 0);
  EXPECT_EQ(rect.at("name").as_string(), "Rectangle");
  EXPECT_EQ(rect.at("role").as_string(), "push button");
  EXPECT_EQ(rect.at("id").as_string(), "d1");
  EXPECT_EQ(json::write(rect.at("frame")), "[15,25,20,10]");
  EXPECT_FALSE(rect.at("selected").as_bool());

  EXPECT_TRUE(o.at("pressed").as_object().at("answer").as_bool());
  const json::Object selected = drawing(tree("pressed"), 0, 0);
  EXPECT_TRUE(selected.at("selected").as_bool());
  EXPECT_EQ(json::write(selected.at("actions")), R"(["press","Move Left","Move Right","Move Up","Move Down"])");
  ASSERT_EQ(selected.at("children").as_array().size(), 4u);
  EXPECT_EQ(selected.at("children").as_array().at(0).as_object().at("name").as_string(), "Top-left handle");
  EXPECT_TRUE(o.at("moved").as_object().at("answer").as_bool());

  const json::Array& drawings = tree("scene").at("children").as_array().at(0).as_object().at("children").as_array();
  ASSERT_EQ(drawings.size(), 3u);
  EXPECT_EQ(drawings.at(2).as_object().at("id").as_string(), "d2");
  EXPECT_EQ(json::write(drawing(tree("camera"), 0, 0).at("frame")), "[26,30,20,10]");

  const json::Object after = tree("pointer");
  EXPECT_FALSE(drawing(after, 0, 0).at("selected").as_bool());
  EXPECT_TRUE(drawing(after, 0, 0).at("children").as_array().empty());
  EXPECT_TRUE(drawing(after, 0, 2).at("selected").as_bool());
  EXPECT_EQ(drawing(after, 0, 2).at("children").as_array().size(), 4u);
  EXPECT_EQ(engine([](Engine& e) { return e.selection->drawing_id; }), "d2");
}

}  // namespace
}  // namespace qm::gui_test
