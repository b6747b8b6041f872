// The system clipboard (CLIPBOARD selection), written as plain text.
#include <gtk/gtk.h>

#include <string>

#include "qm/app.h"
#include "qm/clipboard.h"

namespace {


void provide_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
  const auto* text = static_cast<const std::string*>(owned);
  gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

}  // namespace

extern "C" {

bool qm_clipboard_write_text(const uint8_t* bytes, size_t length) {
  if (!qm_app_on_main_thread() || bytes == nullptr || length == 0 || length > QM_CLIPBOARD_TEXT_MAX) return false;
  const char* text = reinterpret_cast<const char*>(bytes);
  // Also refuses a NUL: the clipboard's text ends at the first one.
  if (!g_utf8_validate_len(text, length, nullptr)) return false;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new std::string(text, length);
  // The previous contents' copy is freed by forget_text when this replaces it.
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide_text, forget_text, owned);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete owned;
    return false;
  }
  // A clipboard manager may keep the text once the application has ended.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

}  // extern "C"
