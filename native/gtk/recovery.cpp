// Presenting the hidden main window, and the recovery view laid over it when start-up fails.
#include <syslog.h>

#include <algorithm>
#include <string>

#include "internal.h"
#include "qm/app.h"
#include "qm/recovery.h"
#include "support/app_url.h"

namespace qm::gtk {
namespace {

constexpr const char* kTitle = "Quillmere Desktop could not finish starting";
constexpr const char* kMessage = "Close this window and reopen Quillmere Desktop.";
constexpr const char* kClose = "Close";
constexpr const char* kHint = "If it happens again, send the QM_VREMO_BOOT_FAILED entry from Console to support.";

constexpr int kSpacing = 12;           // between the items of the stack
constexpr int kSideMargin = 24;        // at least this far from the overlay's sides
constexpr int kHintMaxWidth = 440;     // the hint wraps within this width
constexpr int kTitleSize = 20;         // points

bool owns_unshown_shell(WindowEntry*& window, WebviewEntry*& webview, qm_window window_id, qm_webview webview_id) {
  if (!qm_app_on_main_thread()) return false;
  window = find_window(window_id);
  webview = find_webview(webview_id);
  if (window == nullptr || webview == nullptr || webview->window != window_id) return false;
  if (gtk_widget_get_visible(GTK_WIDGET(window->window))) return false;
  GtkWidget* view = GTK_WIDGET(webview->view);
  return WEBKIT_IS_WEB_VIEW(view) && gtk_widget_get_parent(view) == GTK_WIDGET(window->overlay) &&
         gtk_widget_get_toplevel(view) == GTK_WIDGET(window->window);
}

// Hidden itself or below a hidden widget of the window's content.
bool hidden_in_content(GtkWidget* view, GtkWidget* content) {
  for (GtkWidget* w = view; w != nullptr; w = gtk_widget_get_parent(w)) {
    if (!gtk_widget_get_visible(w)) return true;
    if (w == content) return false;
  }
  return true;
}

// A hidden window does not lay itself out again when its content changes: give the content the
// window's current size now.
void lay_out(WindowEntry& window) {
  GtkWidget* widget = GTK_WIDGET(window.window);
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  gtk_widget_size_allocate(widget, &allocation);
}

void on_close_clicked(GtkButton*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

GtkWidget* wrapping_label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// GTK labels have no width limit in pixels, only in characters, each as wide as the font's wider
// average of letters and digits: this many of them fit the width.
int chars_within(GtkWidget* label, int width) {
  PangoContext* context = gtk_widget_get_pango_context(label);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
  const int char_width = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                  pango_font_metrics_get_approximate_digit_width(metrics));
  pango_font_metrics_unref(metrics);
  return char_width > 0 ? width * PANGO_SCALE / char_width : 1;
}

GtkWidget* recovery_view(GtkWindow* window, GtkWidget*& button) {
  GtkWidget* overlay = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(overlay, "qm-startup-recovery");
  // The theme's window background: opaque, whatever colour the shell page asked for.
  gtk_style_context_add_class(gtk_widget_get_style_context(overlay), GTK_STYLE_CLASS_BACKGROUND);
  gtk_widget_set_halign(overlay, GTK_ALIGN_FILL);
  gtk_widget_set_valign(overlay, GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(overlay, TRUE);
  gtk_widget_set_vexpand(overlay, TRUE);

  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
  gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(stack, TRUE);
  gtk_widget_set_margin_start(stack, kSideMargin);
  gtk_widget_set_margin_end(stack, kSideMargin);

  GtkWidget* title = gtk_label_new(kTitle);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_set_halign(title, GTK_ALIGN_START);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_size_new(kTitleSize * PANGO_SCALE));
  pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  gtk_label_set_attributes(GTK_LABEL(title), attributes);
  pango_attr_list_unref(attributes);

  GtkWidget* message = wrapping_label(kMessage);

  button = gtk_button_new_with_label(kClose);
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  gtk_widget_set_can_default(button, TRUE);
  g_signal_connect(button, "clicked", G_CALLBACK(on_close_clicked), window);

  GtkWidget* hint = wrapping_label(kHint);
  gtk_style_context_add_class(gtk_widget_get_style_context(hint), GTK_STYLE_CLASS_DIM_LABEL);
  gtk_label_set_max_width_chars(GTK_LABEL(hint), chars_within(hint, kHintMaxWidth));

  for (GtkWidget* item : {title, message, button, hint}) gtk_box_pack_start(GTK_BOX(stack), item, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(overlay), stack, TRUE, TRUE, 0);
  gtk_widget_show_all(overlay);
  return overlay;
}

}  // namespace
}  // namespace qm::gtk

extern "C" {

bool qm_owns_unshown_shell(qm_window window, qm_webview webview) {
  qm::gtk::WindowEntry* w = nullptr;
  qm::gtk::WebviewEntry* v = nullptr;
  return qm::gtk::owns_unshown_shell(w, v, window, webview);
}

bool qm_prepare_shell_presentation(qm_window window, qm_webview shell) {
  qm::gtk::WindowEntry* w = nullptr;
  qm::gtk::WebviewEntry* v = nullptr;
  if (!qm::gtk::owns_unshown_shell(w, v, window, shell)) return false;
  if (webkit_web_view_is_loading(v->view)) return false;
  const char* url = webkit_web_view_get_uri(v->view);
  if (url == nullptr || url != qm::app_url::kPage) return false;
  GtkWidget* view = GTK_WIDGET(v->view);
  if (qm::gtk::hidden_in_content(view, GTK_WIDGET(w->overlay))) return false;
  if (!(v->bounds.width > 0) || !(v->bounds.height > 0)) return false;
  qm::gtk::lay_out(*w);
  return gtk_widget_get_allocated_width(view) > 0 && gtk_widget_get_allocated_height(view) > 0;
}

bool qm_install_shell_startup_recovery(qm_window window, qm_webview shell, const char* reason) {
  qm::gtk::WindowEntry* w = nullptr;
  qm::gtk::WebviewEntry* v = nullptr;
  if (reason == nullptr || !qm::gtk::owns_unshown_shell(w, v, window, shell)) return false;
  syslog(LOG_USER | LOG_ERR, "QM_VREMO_BOOT_FAILED: %s", reason);
  gtk_widget_hide(GTK_WIDGET(v->view));
  GtkWidget* button = nullptr;
  gtk_overlay_add_overlay(w->overlay, qm::gtk::recovery_view(w->window, button));
  qm::gtk::lay_out(*w);
  // Return presses the button, and it has the keyboard focus.
  gtk_widget_grab_default(button);
  gtk_widget_grab_focus(button);
  return true;
}

}  // extern "C"
