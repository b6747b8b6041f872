// The stage's paste reader on the real GTK clipboard: text written through the clipboard surface is
// read back, only when marked as a stage drawing, and only while the guard holds on both sides of
// the read; a canvas view owns the clipboard only while it is shown and focused in the active window.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "common/stage_clipboard.h"
#include "gtk/stage_accessible.h"
#include "gtk/stage_clipboard.h"
#include "gui_fixture.h"
#include "qm/clipboard.h"
#include "stage/stage.h"

namespace qm::gui_test {
namespace {

// One read: how often the guard was asked, the answers it gives, and how the read ended.
struct Read {
  int guard_calls = 0;
  int fail_from = 1000;  // the guard answers false from this call on (counted from 1)
  int done_calls = 0;
  bool owned = false;
  std::optional<std::string> text;
};

bool guard(void* context) {
  auto* r = static_cast<Read*>(context);
  return ++r->guard_calls < r->fail_from;
}

void done(void* context, bool owned, const uint8_t* bytes, size_t length) {
  auto* r = static_cast<Read*>(context);
  ++r->done_calls;
  r->owned = owned;
  if (bytes != nullptr) r->text = std::string(reinterpret_cast<const char*>(bytes), length);
}

bool write(const std::string& text) {
  return qm_clipboard_write_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class StageClipboardGui : public GuiShell {};

TEST_F(StageClipboardGui, PasteReadsOnlyMarkedTextWhileTheGuardHolds) {
  const std::string drawing = std::string(qm::stage_clipboard::kMarker) + R"({"kind":"text","id":"t","x":0,"y":0,"text":"✓"})";
  ASSERT_TRUE(write(drawing));
  Read marked;
  ASSERT_TRUE(qm_clipboard_read_drawing_if(guard, done, &marked));
  pump_until([&] { return marked.done_calls > 0; });
  EXPECT_EQ(marked.guard_calls, 2);
  EXPECT_TRUE(marked.owned);
  EXPECT_EQ(marked.text, drawing);

  // Guard lost during the read: it ends unowned and without text.
  Read lost;
  lost.fail_from = 2;
  ASSERT_TRUE(qm_clipboard_read_drawing_if(guard, done, &lost));
  pump_until([&] { return lost.done_calls > 0; });
  EXPECT_FALSE(lost.owned);
  EXPECT_FALSE(lost.text);

  // Guard false before the read: nothing is read, nothing called back.
  Read refused;
  refused.fail_from = 1;
  EXPECT_FALSE(qm_clipboard_read_drawing_if(guard, done, &refused));
  EXPECT_EQ(refused.guard_calls, 1);

  // Text without the marker never reaches the caller.
  ASSERT_TRUE(write("Quillmere frame drawing v1 {}"));
  Read unmarked;
  ASSERT_TRUE(qm_clipboard_read_drawing_if(guard, done, &unmarked));
  pump_until([&] { return unmarked.done_calls > 0; });
  EXPECT_TRUE(unmarked.owned);
  EXPECT_FALSE(unmarked.text);
  EXPECT_EQ(unmarked.done_calls, 1);

  // Writes above 128 KiB leave the clipboard as it was.
  EXPECT_TRUE(write(std::string(QM_CLIPBOARD_TEXT_MAX, 'a')));
  EXPECT_FALSE(write(std::string(QM_CLIPBOARD_TEXT_MAX + 1, 'b')));
  gchar* now = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::string(now), std::string(QM_CLIPBOARD_TEXT_MAX, 'a'));
  g_free(now);
}

TEST_F(StageClipboardGui, TheCanvasViewOwnsTheClipboardOnlyWhileShownAndFocused) {
  ASSERT_TRUE(write(std::string(qm::stage_clipboard::kMarker) + "{}"));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* view = gtk_drawing_area_new();
  gtk_widget_set_can_focus(view, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  Read unfocused;
  // Not in a shown window yet.
  EXPECT_FALSE(qm_clipboard_read_stage_drawing(reinterpret_cast<qm_canvas_view*>(view), done, &unfocused));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_get_mapped(view); });

  Read owned;
  ASSERT_TRUE(qm_clipboard_read_stage_drawing(reinterpret_cast<qm_canvas_view*>(view), done, &owned));
  pump_until([&] { return owned.done_calls > 0; });
  EXPECT_TRUE(owned.owned);
  EXPECT_EQ(owned.text, std::string(qm::stage_clipboard::kMarker) + "{}");

  // Hidden, or no longer the focus, it owns nothing: nothing is read.
  Read hidden;
  gtk_widget_hide(view);
  EXPECT_FALSE(qm_clipboard_read_stage_drawing(reinterpret_cast<qm_canvas_view*>(view), done, &hidden));
  gtk_widget_show(view);
  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  EXPECT_FALSE(qm_clipboard_read_stage_drawing(reinterpret_cast<qm_canvas_view*>(view), done, &hidden));
  EXPECT_EQ(hidden.done_calls + unfocused.done_calls, 0);
  gtk_widget_destroy(window);
}

// Sends one key press or release of `keyval` with `state` to the window, as the X server would.
void send_key(GtkWidget* window, GdkEventType type, guint keyval, guint state) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The menu binds Control-C to its Copy: with the canvas focused the canvas takes it first (a held
// key's repeats included); with the focus elsewhere the menu gets it.
TEST_F(StageClipboardGui, TheCanvasTakesItsClipboardKeysAheadOfTheMenu) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* view = gtk_drawing_area_new();
  GtkWidget* other = gtk_entry_new();
  gtk_widget_set_size_request(view, 200, 200);
  gtk_widget_set_can_focus(view, TRUE);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
  int menu_copies = 0;
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_accel_group_connect(accels, GDK_KEY_c, GDK_CONTROL_MASK, GtkAccelFlags{},
                          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer n) {
                                           ++*static_cast<int*>(n);
                                           return TRUE;
                                         }),
                                         &menu_copies, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(window), accels);
  auto stage = std::make_shared<stage::Stage>(qm_window{0}, nullptr);
  qm_stage* handle = stage->new_handle();
  qm::gtk::stage_accessible::attach(view, handle);
  qm::gtk::stage_clipboard::watch_keys(view);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  pump_until([&] { return gtk_widget_get_mapped(view); });

  send_key(window, GDK_KEY_PRESS, GDK_KEY_c, GDK_CONTROL_MASK);
  send_key(window, GDK_KEY_PRESS, GDK_KEY_c, GDK_CONTROL_MASK);  // the key repeats
  send_key(window, GDK_KEY_RELEASE, GDK_KEY_c, GDK_CONTROL_MASK);
  EXPECT_EQ(menu_copies, 0);
  // With the focus elsewhere the window's own handling goes on.
  gtk_widget_grab_focus(other);
  send_key(window, GDK_KEY_PRESS, GDK_KEY_c, GDK_CONTROL_MASK);
  send_key(window, GDK_KEY_RELEASE, GDK_KEY_c, GDK_CONTROL_MASK);
  EXPECT_EQ(menu_copies, 1);
  // The menu's own Copy goes to the canvas when it has the focus, and elsewhere not.
  EXPECT_FALSE(qm::gtk::stage_clipboard::menu_action(other, qm::stage_clipboard::Action::Copy));
  EXPECT_TRUE(qm::gtk::stage_clipboard::menu_action(view, qm::stage_clipboard::Action::Copy));

  qm::gtk::stage_accessible::attach(view, nullptr);
  gtk_widget_destroy(window);
  g_object_unref(accels);
  qm_stage_release(handle);
}

}  // namespace
}  // namespace qm::gui_test
