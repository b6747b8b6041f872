// The shell services on the real desktop layer: the GTK clipboard, links over the session bus, the
// folder chooser, GIO's default applications, a file manager on the bus and the trash.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "broker/project_folder.h"
#include "choosers.h"
#include "gui_fixture.h"
#include "qm/services.h"
#include "qm/window.h"
#include "shell/clipboard.h"
#include "shell/project_link.h"
#include "shell/run_event.h"
#include "shell/service.h"
#include "../file_identity.h"

namespace qm::gui_test {
namespace {

namespace fs = std::filesystem;
using broker::project_folder::ProjectFolder;

// Runs the main loop until the condition holds or the time is up; for work done by other processes,
// which announce nothing to this one.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A connection of its own to the session bus, as another process on the desktop would have.
GDBusConnection* other_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

TEST_F(GuiShell, ClipboardTextIsReadBackFromTheGtkClipboard) {
  const std::string text = "Quillmere ✓ " + std::string(shell::clipboard::kMaxTextBytes - 14, 'q');
  ASSERT_EQ(text.size(), shell::clipboard::kMaxTextBytes);
  auto written = shell::clipboard::receive(json::Array{json::String(text)});
  ASSERT_TRUE(written.has_value()) << written.error();
  gchar* read = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read), text);
  g_free(read);
  // Text the clipboard cannot carry whole changes nothing.
  auto refused = shell::clipboard::receive(json::Array{json::String(std::string("a\0b", 3))});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), shell::clipboard::kNotAccepted);
  read = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_EQ(std::string(read ? read : ""), text);
  g_free(read);
}

// Records the links written to it; the application exits once two have arrived.
class LinkRecorder final : public shell::DesktopService {
 public:
  void stop() override {}
  void reset_review_document() override {}
  Result<void> send_project_link(std::string url) override {
    std::lock_guard lock(mutex_);
    links_.push_back(std::move(url));
    if (links_.size() == 2) shell::App::post([this] { app->exit(0); });
    return {};
  }
  std::vector<std::string> links() {
    std::lock_guard lock(mutex_);
    return links_;
  }
  shell::App* app = nullptr;

 private:
  std::mutex mutex_;
  std::vector<std::string> links_;
};

TEST_F(GuiShell, LinksOpenedOverTheBusBeforeAndAfterReadyReachTheServiceInOrder) {
  GDBusConnection* desktop = other_connection();
  ASSERT_NE(desktop, nullptr) << "no session bus";
  auto service = std::make_shared<LinkRecorder>();
  service->app = app_.get();
  app_->manage<shell::DesktopService>(service);
  std::string object_path = "/" + std::string(kBundle);
  std::replace(object_path.begin(), object_path.end(), '.', '/');
  // Opens links with the application as the desktop does with a D-Bus-activatable entry.
  const auto open = [&](std::vector<const char*> urls) {
    urls.push_back(nullptr);
    g_dbus_connection_call(desktop, kBundle, object_path.c_str(), "org.freedesktop.Application", "Open",
                           g_variant_new("(^asa{sv})", urls.data(), nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  };
  const guint limit = g_timeout_add_seconds(
      30, [](gpointer raw) -> gboolean {
        static_cast<shell::App*>(raw)->exit(1);
        return G_SOURCE_REMOVE;
      }, app_.get());
  shell::project_link::Ingress ingress;
  std::optional<shell::RunEvent> held_ready;
  const int status = app_->run([&](shell::App& app, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready) {
      // Ready is held back until links have arrived before it.
      held_ready = event;
      open({"quillmere://open/first", "https://example.com/", "quillmere://open/latest"});
      return;
    }
    shell::handle_run_event(app, event, ingress);
    if (event.kind == shell::RunEvent::Kind::Opened && held_ready) {
      shell::RunEvent ready = *std::exchange(held_ready, std::nullopt);
      shell::handle_run_event(app, ready, ingress);
      open({"QUILLMERE://open/after"});
    }
  });
  g_source_remove(limit);
  g_object_unref(desktop);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(service->links(), (std::vector<std::string>{"quillmere://open/latest", "quillmere://open/after"}));
}

TEST_F(GuiShell, TheFolderChooserAnswersExactlyOnce) {
  auto window = app_->create_window(shell::WindowSpec{"desktop", "t", 400, 300, 100, 100});
  ASSERT_TRUE(window.has_value());
  const qm_window id = (*window)->id();
  const std::string folder = home_ + "/chosen";
  fs::create_directories(folder);
  Choices choices;
  qm_choose_project(id, &choices, Choices::selected);
  EXPECT_TRUE(choices.got.empty());
  qm_choose_project(id, &choices, Choices::selected);  // the window already shows one
  qm_choose_project(0, &choices, Choices::selected);   // no window
  EXPECT_EQ(choices.got, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

  GtkFileChooser* chooser = shown_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_TRUE(gtk_file_chooser_get_create_folders(chooser));
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  ASSERT_TRUE(wait_for([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current != nullptr && folder == current;
    g_free(current);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_for([&] { return choices.got.size() == 3; }));
  EXPECT_EQ(choices.got[2], folder);

  // Cancelled, and closed by the window going away: none, once each.
  qm_choose_project(id, &choices, Choices::selected);
  chooser = shown_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_for([&] { return choices.got.size() == 4; }));
  EXPECT_EQ(choices.got[3], std::nullopt);
  qm_choose_project(id, &choices, Choices::selected);
  ASSERT_NE(shown_chooser(), nullptr);
  qm_window_destroy(id);
  EXPECT_EQ(choices.got.size(), 5u);
  EXPECT_EQ(choices.got[4], std::nullopt);
  wait_for([] { return shown_chooser() == nullptr; });
  EXPECT_EQ(choices.got.size(), 5u);
}

using testing_support::Identity;
using testing_support::identity;

ProjectFolder registered(const std::string& root, Identity id) {
  json::Object o;
  o["root"] = json::String(root);
  o["dev"] = id.device;
  o["ino"] = id.inode;
  return *ProjectFolder::parse(json::Value(std::move(o)));
}

// A reveal, with the main loop run until it is answered.
Result<void> reveal(const ProjectFolder& folder, const std::string& profile) {
  std::optional<Result<void>> out;
  folder.reveal(profile, [&](Result<void> r) { out = std::move(r); });
  EXPECT_TRUE(wait_for([&] { return out.has_value(); }));
  return out.value_or(fail(std::string("not answered")));
}

// The desktop's default application for web links and folders: it leaves a folder named after
// what it was given under <home>/opened. Installed before GIO first looks for applications, which
// it then keeps in memory.
void install_opener(const std::string& home) {
  write_file(home + "/share/applications/qm-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Opener\nExec=/bin/mkdir -p " + home +
                 "/opened/%u\nMimeType=x-scheme-handler/https;inode/directory;\n");
  write_file(home + "/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=qm-test-opener.desktop\n"
             "inode/directory=qm-test-opener.desktop\n");
}

TEST_F(GuiShell, WebLinksAndFoldersOpenWithTheDesktopsDefaultApplication) {
  install_opener(home_);
  EXPECT_FALSE(qm_open_external("not a url"));
  EXPECT_TRUE(qm_open_external("https://example.com/a/b?c=d"));
  EXPECT_TRUE(wait_for([&] { return fs::is_directory(home_ + "/opened/https:/example.com/a/b?c=d"); }));

  const std::string site = home_ + "/projects/site";
  fs::create_directories(site);
  const Identity id = identity(site);
  EXPECT_TRUE(registered(site, id).open("").has_value());
  // GIO hands a local folder over by its path.
  EXPECT_TRUE(wait_for([&] { return fs::is_directory(home_ + "/opened" + site); }));
  // Renamed since it was registered: nothing is opened.
  fs::rename(site, home_ + "/projects/moved");
  const auto moved = registered(site, id).open("");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), broker::project_folder::kMovedOrUnavailable);
}

// org.freedesktop.FileManager1 on a thread and a connection of its own, recording what it shows.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::Starting; });
  }
  ~FakeFileManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // From now on each request is answered this long after it came, as by a file manager starting up.
  void answer_after(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  enum class State { Starting, Owned, Failed };
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
      "</method></interface></node>";

  void set(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    changed_.notify_all();
  }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer raw) {
    auto* self = static_cast<FakeFileManager*>(raw);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    std::chrono::milliseconds delay{};
    {
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri)) self->shown_.emplace_back(uri);
      delay = self->delay_;
    }
    g_variant_iter_free(uris);
    GSource* later = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(later, answer, new Pending{self, invocation},
                          [](gpointer pending) { delete static_cast<Pending*>(pending); });
    g_source_attach(later, g_main_context_get_thread_default());
    g_source_unref(later);
  }
  struct Pending {
    FakeFileManager* self;
    GDBusMethodInvocation* invocation;
  };
  static gboolean answer(gpointer raw) {
    auto* pending = static_cast<Pending*>(raw);
    g_dbus_method_invocation_return_value(pending->invocation, nullptr);
    std::lock_guard lock(pending->self->mutex_);
    ++pending->self->answered_;
    return G_SOURCE_REMOVE;
  }
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = other_connection();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    const GDBusInterfaceVTable table{call, nullptr, nullptr, {}};
    if (bus != nullptr && node != nullptr &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &table, this,
                                          nullptr, nullptr) != 0) {
      loop_ = g_main_loop_new(context, FALSE);
      const guint owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer raw) { static_cast<FakeFileManager*>(raw)->set(State::Owned); },
          [](GDBusConnection*, const gchar*, gpointer raw) { static_cast<FakeFileManager*>(raw)->set(State::Failed); },
          this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_main_loop_unref(loop_);
    } else {
      set(State::Failed);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
  std::chrono::milliseconds delay_{};
  int answered_ = 0;
};

TEST_F(GuiShell, ARevealIsASuccessOnlyWhenTheFileManagerShowedTheFolder) {
  const std::string site = home_ + "/projects/site";
  fs::create_directories(site);
  const Identity id = identity(site);
  // No file manager on the bus and no application for folders: the folder was not shown.
  const auto unshown = reveal(registered(site, id), "");
  ASSERT_FALSE(unshown.has_value());
  EXPECT_EQ(unshown.error(), broker::project_folder::kMovedOrUnavailable);

  FakeFileManager files;
  ASSERT_TRUE(files.owned());
  EXPECT_TRUE(reveal(registered(site, id), "").has_value());
  // Replaced by another folder at the same path (made first, so that it cannot reuse the inode), or
  // the profile: the file manager is not asked.
  fs::create_directories(site + "-new");
  fs::remove(site);
  fs::rename(site + "-new", site);
  EXPECT_FALSE(reveal(registered(site, id), "").has_value());
  EXPECT_FALSE(reveal(registered(site, identity(site)), site).has_value());
  EXPECT_EQ(files.shown(), std::vector<std::string>{"file://" + site});
}

// Without a file manager on the bus, the desktop's application for folders opens the folder that
// holds the project, where the project is shown among its neighbours.
TEST_F(GuiShell, WithoutAFileManagerARevealOpensTheFolderThatHoldsIt) {
  install_opener(home_);
  const std::string site = home_ + "/projects/site";
  fs::create_directories(site);
  const Identity id = identity(site);
  // Moved since it was registered: nothing is opened, not even the folder that held it.
  fs::rename(site, home_ + "/projects/moved");
  const auto moved = reveal(registered(site, id), "");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), broker::project_folder::kMovedOrUnavailable);
  fs::rename(home_ + "/projects/moved", site);
  // Named with its trailing slash, it is still the folder that holds it that opens.
  const auto shown = reveal(registered(site + "/", id), "");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_TRUE(wait_for([&] { return fs::is_directory(home_ + "/opened" + home_ + "/projects"); }));
  EXPECT_FALSE(fs::exists(home_ + "/opened" + site));
}

// A file manager slow to answer (one starting up) leaves the main loop running while the reveal
// waits, and the reveal is answered once. One that has not answered when the wait ends still has
// the request and may yet show the folder: the reveal is answered as shown, and the folder that
// holds it is not opened besides.
TEST_F(GuiShell, ARevealWaitsForTheFileManagerWithoutHoldingTheMainLoop) {
  using namespace std::chrono_literals;
  install_opener(home_);
  const std::string site = home_ + "/projects/site";
  fs::create_directories(site);
  const Identity id = identity(site);
  FakeFileManager files;
  ASSERT_TRUE(files.owned());
  // Answered within the wait, then past it (which is 5 s).
  const std::chrono::milliseconds delays[] = {1500ms, 6500ms};
  int asked = 0;
  for (const auto delay : delays) {
    SCOPED_TRACE(delay.count());
    files.answer_after(delay);
    struct Seen {
      int answers = 0;
      int ticks_meanwhile = 0;
      std::optional<Result<void>> outcome;
    } seen;
    const guint tick = g_timeout_add(
        50,
        [](gpointer raw) -> gboolean {
          auto* s = static_cast<Seen*>(raw);
          if (s->answers == 0) ++s->ticks_meanwhile;
          return G_SOURCE_CONTINUE;
        },
        &seen);
    registered(site, id).reveal("", [&](Result<void> r) {
      ++seen.answers;
      seen.outcome = std::move(r);
    });
    EXPECT_EQ(seen.answers, 0) << "the reveal held the main loop until the file manager answered";
    EXPECT_TRUE(wait_for([&] { return seen.answers > 0; }));
    ++asked;
    // The file manager's answer, late or not, brings no second one.
    EXPECT_TRUE(wait_for([&] { return files.answered() == asked; }));
    const auto settled = std::chrono::steady_clock::now() + 300ms;
    (void)wait_for([&] { return std::chrono::steady_clock::now() > settled; });
    g_source_remove(tick);
    EXPECT_EQ(seen.answers, 1);
    // A 50 ms timer was served while the file manager took its time.
    EXPECT_GE(seen.ticks_meanwhile, 10);
    ASSERT_TRUE(seen.outcome.has_value());
    EXPECT_TRUE(seen.outcome->has_value());
  }
  EXPECT_EQ(files.shown(), std::vector<std::string>(2, "file://" + site));
  EXPECT_FALSE(fs::exists(home_ + "/opened" + home_ + "/projects"));
}

TEST_F(GuiShell, ARegisteredFolderGoesToTheTrashAndTheHomeAndProfileNever) {
  const std::string site = home_ + "/projects/site";
  const std::string profile = home_ + "/share/app.quillmere.desktop.vremo.test";
  fs::create_directories(site);
  fs::create_directories(profile);
  const auto trash = [&](const std::string& root, Identity id) {
    Result<void> out = fail(std::string("not run"));
    std::thread([&] { out = registered(root, id).trash(profile); }).join();
    return out;
  };
  for (const std::string& kept : {home_, profile}) {
    const auto refused = trash(kept, identity(kept));
    ASSERT_FALSE(refused.has_value()) << kept;
    EXPECT_EQ(refused.error(), broker::project_folder::kTrashFailed);
    EXPECT_TRUE(fs::is_directory(kept));
  }
  const Identity id = identity(site);
  fs::create_directory_symlink(home_ + "/projects", home_ + "/linked");
  EXPECT_FALSE(trash(home_ + "/linked/site", id).has_value());
  EXPECT_TRUE(fs::is_directory(site));
  const auto trashed = trash(site, id);
  ASSERT_TRUE(trashed.has_value()) << trashed.error();
  EXPECT_FALSE(fs::exists(site));
  EXPECT_TRUE(fs::is_directory(home_ + "/share/Trash/files/site"));
  // The trash remembers where the folder came from, so that it can be put back.
  std::ifstream info(home_ + "/share/Trash/info/site.trashinfo");
  const std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + site + "\nDeletionDate=")) << text;
}

}  // namespace
}  // namespace qm::gui_test
