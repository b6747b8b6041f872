// The board backup panels on the real desktop layer: the save panel answered through the X server
// as a user would, one panel per window, the save panel closing itself, and a backup saved from
// the real shell page through the service to a file.
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include "broker/service.h"
#include "choosers.h"
#include "files/board_backup_output.h"
#include "gtk/panels.h"
#include "gui_fixture.h"
#include "qm/board_backup.h"
#include "qm/services.h"
#include "qm/window.h"
#include "../files/backup_files.h"
// Last: Xlib's macros must not reach the headers above.
#include <gdk/gdkx.h>

namespace qm::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::board_backup::testing_support::read_file;
using shell::board_backup::testing_support::Chunk;
using shell::board_backup::testing_support::chunks_of;
using shell::board_backup::testing_support::backup_bytes;

bool run(const std::string& command) {
  int status = -1;
  return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// Whether the panel shows `folder` (the file chooser loads a folder asynchronously).
bool in_folder(GtkFileChooser* panel, const std::string& folder) {
  gchar* current = gtk_file_chooser_get_current_folder(panel);
  const bool there = current != nullptr && folder == current;
  g_free(current);
  return there;
}

TEST_F(GuiShell, TheSavePanelIsAnsweredByTypingANameAndTheBackupLands) {
  auto window = shown_window("backups", 500, 400);
  ASSERT_TRUE(window);
  const std::string folder = home_ + "/backups";
  fs::create_directories(folder);
  Choices answers;
  qm_save_board_backup(window->id(), "plotweave-board-backup.json", &answers, Choices::selected);
  GtkFileChooser* panel = shown_chooser();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(panel), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(panel)), "Save Plotweave Backup");
  EXPECT_TRUE(gtk_file_chooser_get_create_folders(panel));
  gchar* preset = gtk_file_chooser_get_current_name(panel);
  EXPECT_STREQ(preset, "plotweave-board-backup.json");
  g_free(preset);

  // A second panel for the same window, of either kind, answers none at once.
  qm_choose_board_backup(window->id(), &answers, Choices::selected);
  qm_save_board_backup(window->id(), "plotweave-x-backup.json", &answers, Choices::selected);
  qm_choose_project(window->id(), &answers, Choices::selected);
  EXPECT_EQ(answers.got, (std::vector<std::optional<std::string>>(3, std::nullopt)));

  gtk_file_chooser_set_current_folder(panel, folder.c_str());
  ASSERT_TRUE(wait([&] { return in_folder(panel, folder) && gtk_widget_get_mapped(GTK_WIDGET(panel)); }));
  // The user replaces the name (an extension in capitals is still JSON) and presses Enter.
  const ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(panel)));
  ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(xid) + " key --clearmodifiers ctrl+a type Mine.JSON"));
  ASSERT_TRUE(run("xdotool key --clearmodifiers Return"));
  ASSERT_TRUE(wait([&] { return answers.got.size() == 4; }));
  ASSERT_EQ(answers.got[3], folder + "/Mine.JSON");

  // The path the panel gave receives a backup, written as the service's steps write it.
  const std::string bytes = backup_bytes(300'000);
  auto outputs = std::make_shared<shell::board_backup::output::Outputs>();
  auto choosing = outputs->choose();
  auto token = outputs->selected(*choosing, *answers.got[3], bytes.size());
  ASSERT_TRUE(token && *token);
  for (const Chunk& c : chunks_of(bytes)) ASSERT_TRUE(outputs->append(**token, c.offset, c.text).has_value());
  ASSERT_TRUE(outputs->finish(**token).has_value());
  EXPECT_EQ(read_file(folder + "/Mine.JSON"), bytes);
}

TEST_F(GuiShell, TheSavePanelClosesItselfAndTheOpenPanelTakesOneJsonFile) {
  gtk::g_save_panel_limit_ms = 300;
  auto window = shown_window("backups", 500, 400);
  ASSERT_TRUE(window);
  Choices answers;
  qm_save_board_backup(window->id(), "plotweave-board-backup.json", &answers, Choices::selected);
  ASSERT_NE(shown_chooser(), nullptr);
  ASSERT_TRUE(wait([&] { return !answers.got.empty(); }));
  EXPECT_EQ(answers.got[0], std::nullopt);
  EXPECT_TRUE(wait([] { return shown_chooser() == nullptr; }));

  // The open panel: one file, no folders, no time limit.
  const std::string folder = home_ + "/imports";
  fs::create_directories(folder);
  std::ofstream(folder + "/board.json") << "{}";
  qm_choose_board_backup(window->id(), &answers, Choices::selected);
  GtkFileChooser* panel = shown_chooser();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(panel), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(panel)), "Import a Plotweave");
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(panel));
  EXPECT_FALSE(gtk_file_chooser_get_create_folders(panel));
  // Still open well after the save panel's limit.
  const gint64 later = g_get_monotonic_time() + 1'000'000;
  wait([&] { return g_get_monotonic_time() > later; });
  ASSERT_EQ(answers.got.size(), 1u);
  // Cancelled: none.
  gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait([&] { return answers.got.size() == 2; }));
  EXPECT_EQ(answers.got[1], std::nullopt);
  qm_choose_board_backup(window->id(), &answers, Choices::selected);
  panel = shown_chooser();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(gtk_file_chooser_set_filename(panel, (folder + "/board.json").c_str()));
  ASSERT_TRUE(wait([&] {
    gchar* name = gtk_file_chooser_get_filename(panel);
    const bool chosen = name != nullptr && folder + "/board.json" == name;
    g_free(name);
    return chosen;
  }));
  gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait([&] { return answers.got.size() == 3; }));
  EXPECT_EQ(answers.got[2], folder + "/board.json");
}

TEST_F(GuiShell, AWindowDestroyedUnderItsSavePanelAnswersItOnceAndTakesThePanelAlong) {
  gtk::g_save_panel_limit_ms = 800;
  auto window = shown_window("backups", 500, 400);
  ASSERT_TRUE(window);
  Choices answers;
  qm_save_board_backup(window->id(), "plotweave-board-backup.json", &answers, Choices::selected);
  GtkFileChooser* panel = nullptr;
  ASSERT_TRUE(wait([&] { return (panel = shown_chooser()) != nullptr && gtk_widget_get_mapped(GTK_WIDGET(panel)); }));
  const qm_window gone = window->id();
  qm_window_destroy(gone);
  ASSERT_TRUE(wait([&] { return !answers.got.empty(); }));
  EXPECT_EQ(answers.got, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(wait([] { return shown_chooser() == nullptr; }));
  // The panel's time limit passes with nothing more to say.
  const gint64 later = g_get_monotonic_time() + 1'500'000;
  wait([&] { return g_get_monotonic_time() > later; });
  EXPECT_EQ(answers.got.size(), 1u);
  // The window's id names nothing now: a panel for it answers none at once, and another window's
  // panel opens and is answered as ever.
  qm_save_board_backup(gone, "plotweave-board-backup.json", &answers, Choices::selected);
  EXPECT_EQ(answers.got.size(), 2u);
  auto next = shown_window("next", 500, 400);
  ASSERT_TRUE(next);
  qm_save_board_backup(next->id(), "plotweave-board-backup.json", &answers, Choices::selected);
  ASSERT_TRUE(wait([&] { return (panel = shown_chooser()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait([&] { return answers.got.size() == 3; }));
  EXPECT_EQ(answers.got[2], std::nullopt);
}

TEST_F(GuiShell, ABackupSavedFromTheShellPageLandsByteForByte) {
  shell::Wiring wiring;
  wiring.start_service = broker::sidecar_service(sidecar::StopTimes{500ms, 500ms, 10ms});
  ASSERT_NO_FATAL_FAILURE(start(wiring));
  const std::string folder = home_ + "/saved";
  fs::create_directories(folder);
  // 3 MiB of JSON whose characters change along the way, so a chunk out of place would show.
  eval(R"(
    const parts = [];
    for (let i = 0; i < 3 * 1024 * 1024 / 64 - 1; i++) parts.push(i.toString(36).padStart(64, '~'));
    window.__backup = { schema: 'test', parts };
    window.__saved = undefined;
    window.desktopBoardBackup.save('6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab', '0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3',
        window.__backup).then((v) => { window.__saved = { ok: v }; }, (e) => { window.__saved = { error: e.message }; });
    return null)");
  GtkFileChooser* panel = nullptr;
  ASSERT_TRUE(wait([&] { return (panel = shown_chooser()) != nullptr; }));
  gtk_file_chooser_set_current_folder(panel, folder.c_str());
  ASSERT_TRUE(wait([&] { return in_folder(panel, folder); }));
  gtk_file_chooser_set_current_name(panel, "board.json");
  gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
  std::string saved;
  ASSERT_TRUE(wait([&] { return (saved = eval("return window.__saved ?? null")) != "null"; }));
  EXPECT_EQ(saved, R"({"ok":true})");
  const auto text = json::read(eval("return JSON.stringify(window.__backup)"));
  ASSERT_TRUE(text && text->is_string());
  const std::string expected(text->as_string());
  EXPECT_GE(expected.size(), 3u * 1024 * 1024 - 200);
  EXPECT_EQ(read_file(folder + "/board.json"), expected);
  // Only the file is left: the temporary folder went with the rename.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"board.json"});

  if (auto service = app_->state<shell::DesktopService>()) service->stop();
}

}  // namespace
}  // namespace qm::gui_test
