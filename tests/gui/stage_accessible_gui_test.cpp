// The drawing stage's ATK tree on a stand-in canvas view: islands, drawings and handles with their
// names, frames and actions, built from the stage's document, and actions that reach the engine.
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../canvas/canvas_test_support.h"
#include "gtk/stage_accessible.h"
#include "gui_fixture.h"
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

  // Press selects: the rebuilt tree offers the moves and four corner handles. The old tree goes.
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(rect), 0));
  EXPECT_EQ(engine([](Engine& e) { return e.selection->drawing_id; }), "d1");
  gpointer old_island = a;
  gpointer old_drawing = rect;
  g_object_add_weak_pointer(G_OBJECT(a), &old_island);
  g_object_add_weak_pointer(G_OBJECT(rect), &old_drawing);
  ASSERT_EQ(atk_object_get_n_accessible_children(canvas), 2);
  EXPECT_EQ(old_island, nullptr);
  EXPECT_EQ(old_drawing, nullptr);
  rect = child(child(canvas, 0), 0);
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

// An assistive technology in another process reads the tree over AT-SPI, selects the rectangle and
// moves it: the move reaches the engine as a proposal.
TEST_F(StageAccessibleGui, AnAssistiveTechnologyReadsTheTreeAndMovesADrawing) {
  const std::string output = std::filesystem::temp_directory_path() / ("qm-atspi-" + std::to_string(::getpid()) + ".json");
  const std::string pid = std::to_string(::getpid());
  gchar* argv[] = {const_cast<gchar*>(QM_ATSPI_PROBE), const_cast<gchar*>(pid.c_str()),
                   const_cast<gchar*>(output.c_str()), nullptr};
  GPid child = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &error))
      << (error ? error->message : "");
  bool ended = false;
  g_child_watch_add(child, [](GPid p, gint, gpointer done) {
    *static_cast<bool*>(done) = true;
    g_spawn_close_pid(p);
  }, &ended);
  // The probe's calls are answered by this main loop.
  pump_until([&] { return ended; });
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(output);
  const auto seen = json::read(text.str());
  ASSERT_TRUE(seen && seen->is_object()) << text.str();
  const json::Object& o = seen->as_object();
  ASSERT_FALSE(o.contains("error")) << text.str();
  const json::Object& before = o.at("before").as_object();
  EXPECT_EQ(before.at("name").as_string(), "Island canvas");
  const json::Object& rect = before.at("children").as_array().at(0).as_object().at("children").as_array().at(0).as_object();
  EXPECT_EQ(rect.at("name").as_string(), "Rectangle");
  EXPECT_EQ(rect.at("role").as_string(), "push button");
  EXPECT_EQ(rect.at("id").as_string(), "d1");
  EXPECT_EQ(json::write(rect.at("frame")), "[15,25,20,10]");
  EXPECT_TRUE(o.at("pressed").as_bool());
  const json::Object& selected =
      o.at("selected").as_object().at("children").as_array().at(0).as_object().at("children").as_array().at(0).as_object();
  EXPECT_EQ(json::write(selected.at("actions")), R"(["press","Move Left","Move Right","Move Up","Move Down"])");
  ASSERT_EQ(selected.at("children").as_array().size(), 4u);
  EXPECT_EQ(selected.at("children").as_array().at(0).as_object().at("name").as_string(), "Top-left handle");
  EXPECT_TRUE(o.at("moved").as_bool());
  EXPECT_EQ(engine([](Engine& e) { return e.transform_preview; }), rectangle("d1", 6, 5, 20, 10));
}

}  // namespace
}  // namespace qm::gui_test
