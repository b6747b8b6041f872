// The folder chooser and the board backup panels, modal for a window: GtkFileChooserNative, which
// is the desktop portal's chooser where there is one and GTK's own dialog otherwise. A window shows
// at most one of them at a time.
#include <cstring>
#include <unordered_map>

#include "internal.h"
#include "panels.h"
#include "qm/board_backup.h"
#include "qm/services.h"

namespace qm::gtk {

std::atomic<unsigned> g_save_panel_limit_ms{60'000};

namespace {

// Which answer a panel gives: a folder as it is, or a backup file only when it is a local file
// named *.json in any letter case.
enum class Answers { Folder, JsonFile };

struct Chooser {
  qm_window window = 0;
  GtkWindow* parent = nullptr;
  GtkFileChooserNative* dialog = nullptr;
  gulong parent_gone = 0;
  guint limit = 0;  // the save panel's self-closing timer
  Answers answers = Answers::Folder;
  void* context = nullptr;
  qm_folder_selected selected = nullptr;
};

// The chooser each window shows; a window shows at most one.
std::unordered_map<qm_window, Chooser*> g_choosers;

// Answers the chooser's caller (once) and lets the chooser go.
void finish(Chooser* chooser, const char* path) {
  g_choosers.erase(chooser->window);
  g_signal_handler_disconnect(chooser->parent, chooser->parent_gone);
  g_signal_handlers_disconnect_by_data(chooser->dialog, chooser);
  if (chooser->limit != 0) g_source_remove(chooser->limit);
  // The dialog may be inside its own signal emission: it is let go once that is over.
  g_idle_add(
      [](gpointer dialog) {
        g_object_unref(dialog);
        return G_SOURCE_REMOVE;
      },
      chooser->dialog);
  const qm_folder_selected selected = chooser->selected;
  void* context = chooser->context;
  delete chooser;
  selected(context, path);
}

bool json_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && dot != name && g_ascii_strcasecmp(dot + 1, "json") == 0;
}

// The accepted file's path when it is what the panel answers with; otherwise none (g_free it).
gchar* accepted_path(Chooser* chooser, GtkFileChooser* files) {
  if (chooser->answers == Answers::Folder) return gtk_file_chooser_get_filename(files);
  GFile* file = gtk_file_chooser_get_file(files);
  if (file == nullptr) return nullptr;
  gchar* path = g_file_has_uri_scheme(file, "file") ? g_file_get_path(file) : nullptr;
  g_object_unref(file);
  if (path != nullptr && !json_name(path)) {
    g_free(path);
    path = nullptr;
  }
  return path;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer raw) {
  auto* chooser = static_cast<Chooser*>(raw);
  gchar* path = response == GTK_RESPONSE_ACCEPT ? accepted_path(chooser, GTK_FILE_CHOOSER(dialog)) : nullptr;
  finish(chooser, path);
  g_free(path);
}

// A hidden native dialog sends no response: its caller is answered here.
void on_parent_destroyed(GtkWidget*, gpointer raw) {
  auto* chooser = static_cast<Chooser*>(raw);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser->dialog));
  finish(chooser, nullptr);
}

// The save panel's time is up: it closes as if cancelled.
gboolean on_limit(gpointer raw) {
  auto* chooser = static_cast<Chooser*>(raw);
  chooser->limit = 0;  // this source ends with the call
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser->dialog));
  finish(chooser, nullptr);
  return G_SOURCE_REMOVE;
}

// Shows a chooser for the window, or answers none at once when it cannot.
Chooser* show(qm_window window, GtkFileChooserAction action, const char* title, Answers answers, void* context,
              qm_folder_selected selected) {
  if (selected == nullptr) return nullptr;
  WindowEntry* entry = find_window(window);
  if (entry == nullptr || g_choosers.count(window) != 0) {
    selected(context, nullptr);
    return nullptr;
  }
  auto* chooser = new Chooser{window, entry->window, nullptr, 0, 0, answers, context, selected};
  chooser->dialog = gtk_file_chooser_native_new(title, entry->window, action, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser->dialog);
  gtk_file_chooser_set_select_multiple(files, FALSE);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser->dialog), TRUE);
  if (answers == Answers::JsonFile) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "JSON");
    gtk_file_filter_add_mime_type(filter, "application/json");
    gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
  }
  g_signal_connect(chooser->dialog, "response", G_CALLBACK(on_response), chooser);
  chooser->parent_gone = g_signal_connect(entry->window, "destroy", G_CALLBACK(on_parent_destroyed), chooser);
  g_choosers.emplace(window, chooser);
  return chooser;
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

void qm_choose_project(qm_window window, void* context, qm_folder_selected selected) {
  using namespace qm::gtk;
  Chooser* chooser =
      show(window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, Answers::Folder, context, selected);
  if (chooser == nullptr) return;
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser->dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser->dialog));
}

void qm_save_board_backup(qm_window window, const char* name, void* context, qm_backup_chosen chosen) {
  using namespace qm::gtk;
  Chooser* chooser =
      show(window, GTK_FILE_CHOOSER_ACTION_SAVE, "Save Plotweave Backup", Answers::JsonFile, context, chosen);
  if (chooser == nullptr) return;
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser->dialog);
  gtk_file_chooser_set_create_folders(files, TRUE);
  if (name != nullptr) gtk_file_chooser_set_current_name(files, name);
  chooser->limit = g_timeout_add(g_save_panel_limit_ms.load(), on_limit, chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser->dialog));
}

void qm_choose_board_backup(qm_window window, void* context, qm_backup_chosen chosen) {
  using namespace qm::gtk;
  Chooser* chooser =
      show(window, GTK_FILE_CHOOSER_ACTION_OPEN, "Import a Plotweave", Answers::JsonFile, context, chosen);
  if (chooser == nullptr) return;
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser->dialog), FALSE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser->dialog));
}

}  // extern "C"
