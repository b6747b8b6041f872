// The folder chooser, modal for a window: GtkFileChooserNative, which is the desktop portal's
// chooser where there is one and GTK's own dialog otherwise.
#include <unordered_map>

#include "internal.h"
#include "qm/services.h"

namespace qm::gtk {
namespace {

struct Chooser {
  qm_window window = 0;
  GtkWindow* parent = nullptr;
  GtkFileChooserNative* dialog = nullptr;
  gulong parent_gone = 0;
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

void on_response(GtkNativeDialog* dialog, gint response, gpointer raw) {
  auto* chooser = static_cast<Chooser*>(raw);
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  finish(chooser, path);
  g_free(path);
}

// A hidden native dialog sends no response: its caller is answered here.
void on_parent_destroyed(GtkWidget*, gpointer raw) {
  auto* chooser = static_cast<Chooser*>(raw);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser->dialog));
  finish(chooser, nullptr);
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

void qm_choose_project(qm_window window, void* context, qm_folder_selected selected) {
  using namespace qm::gtk;
  if (selected == nullptr) return;
  WindowEntry* entry = find_window(window);
  if (entry == nullptr || g_choosers.count(window) != 0) {
    selected(context, nullptr);
    return;
  }
  auto* chooser = new Chooser{window, entry->window, nullptr, 0, context, selected};
  chooser->dialog = gtk_file_chooser_native_new(nullptr, entry->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser->dialog);
  gtk_file_chooser_set_select_multiple(files, FALSE);
  gtk_file_chooser_set_create_folders(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser->dialog), TRUE);
  g_signal_connect(chooser->dialog, "response", G_CALLBACK(on_response), chooser);
  chooser->parent_gone = g_signal_connect(entry->window, "destroy", G_CALLBACK(on_parent_destroyed), chooser);
  g_choosers.emplace(window, chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser->dialog));
}

}  // extern "C"
