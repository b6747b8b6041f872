#pragma once
// What the tests of the file choosers and panels share: the answers a chooser gave, in order, and
// the chooser dialog the screen shows now.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::gui_test {

struct Choices {
  std::vector<std::optional<std::string>> got;
  static void selected(void* raw, const char* path) {
    static_cast<Choices*>(raw)->got.push_back(path ? std::optional<std::string>(path) : std::nullopt);
  }
};

// The visible file chooser dialog, or none.
inline GtkFileChooser* shown_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_FILE_CHOOSER(l->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace qm::gui_test
