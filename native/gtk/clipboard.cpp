// The system clipboard (CLIPBOARD selection): written as plain text, and read for a stage paste.
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/stage_clipboard.h"
#include "gtk/stage_clipboard.h"
#include "qm/app.h"
#include "qm/clipboard.h"

namespace {


void provide_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
  const auto* text = static_cast<const std::string*>(owned);
  gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr ? nullptr : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// One read in flight: GTK answers it later from the main loop.
struct DrawingRead {
  qm_clipboard_guard guard;
  qm_clipboard_drawing_read done;
  void* context;
};

void text_arrived(GtkClipboard*, const gchar* text, gpointer data) {
  const std::unique_ptr<DrawingRead> read(static_cast<DrawingRead*>(data));
  // GTK's text ends at its first NUL; one byte past the limit is enough to refuse it.
  const std::string_view bytes =
      text == nullptr ? std::string_view{}
                      : std::string_view(text, strnlen(text, qm::stage_clipboard::kReadBytesMax + 1));
  const bool owned = read->guard(read->context);
  if (owned && qm::stage_clipboard::acceptable_paste(bytes)) {
    read->done(read->context, true, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } else {
    read->done(read->context, owned, nullptr, 0);
  }
}

// A read for the canvas view: the view is held weakly, so one that goes away during the read no
// longer owns the clipboard. Its stage reference lasts as long as the view itself.
struct ViewRead {
  GWeakRef view;
  qm_clipboard_drawing_read done;
  void* context;
};

bool view_owns(void* data) {
  auto* read = static_cast<ViewRead*>(data);
  auto* view = static_cast<GtkWidget*>(g_weak_ref_get(&read->view));
  if (view == nullptr) return false;
  const bool owns = qm::gtk::stage_clipboard::owns(view, true);
  g_object_unref(view);
  return owns;
}

void free_view_read(ViewRead* read) {
  g_weak_ref_clear(&read->view);
  delete read;
}

void view_read_done(void* data, bool owned, const uint8_t* bytes, size_t length) {
  auto* read = static_cast<ViewRead*>(data);
  read->done(read->context, owned, bytes, length);
  free_view_read(read);
}

}  // namespace

extern "C" {

bool qm_clipboard_write_text(const uint8_t* bytes, size_t length) {
  if (!qm_app_on_main_thread() || bytes == nullptr || length == 0 || length > QM_CLIPBOARD_TEXT_MAX) return false;
  const char* text = reinterpret_cast<const char*>(bytes);
  // Also refuses a NUL: the clipboard's text ends at the first one.
  if (!g_utf8_validate_len(text, length, nullptr)) return false;
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return false;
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

bool qm_clipboard_read_drawing_if(qm_clipboard_guard guard, qm_clipboard_drawing_read done, void* context) {
  if (!qm_app_on_main_thread() || guard == nullptr || done == nullptr || context == nullptr) return false;
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr || !guard(context)) return false;
  // GTK converts whichever text target the owner offers into UTF-8, and calls back exactly once,
  // with NULL when there is none.
  gtk_clipboard_request_text(clipboard, text_arrived, new DrawingRead{guard, done, context});
  return true;
}

bool qm_clipboard_read_stage_drawing(qm_canvas_view* view, qm_clipboard_drawing_read done, void* context) {
  if (view == nullptr || done == nullptr || !GTK_IS_WIDGET(view)) return false;
  auto* read = new ViewRead{{}, done, context};
  g_weak_ref_init(&read->view, view);
  if (qm_clipboard_read_drawing_if(view_owns, view_read_done, read)) return true;
  free_view_read(read);
  return false;
}

}  // extern "C"
