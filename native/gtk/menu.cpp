// The application's menus: a GtkMenuBar at the top of the main window, each submenu a titled
// GtkMenuItem with a GtkMenu, accelerators in one accelerator group of the application. Custom
// items report their id to the core; standard items act here.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/stage_clipboard.h"
#include "gtk/stage_clipboard.h"
#include "internal.h"
#include "qm/menu.h"
#include "qm/quit.h"

namespace qm::gtk {
namespace {

// A registered menu. A bar has no title item, and a submenu has the item that carries it into a
// bar; every function here tells the two apart by whether the title is null.
struct MenuEntry {
  GtkMenuShell* shell = nullptr;  // the bar, or a submenu's GtkMenu
  GtkWidget* title = nullptr;     // a submenu's item in a bar; none for a bar
};

// A custom item. Its address is the signal data of both handlers, and nothing here ever removes an
// entry from g_items.
struct ItemEntry {
  GtkWidget* widget = nullptr;
  std::string id;
  bool check = false;
  bool alive = true;  // false once GTK has destroyed it (its window went)
};

std::unordered_map<qm_menu, MenuEntry> g_menus;
// Items are held through unique_ptr so that the entry each handler points at keeps its address
// when the map rehashes.
std::unordered_map<qm_menu_item, std::unique_ptr<ItemEntry>> g_items;
// Both counters start at 1, which leaves 0 free: qm_menu_append_item returns 0 on failure, and a
// lookup of 0 finds nothing.
qm_menu g_next_menu = 1;
qm_menu_item g_next_item = 1;
GtkAccelGroup* g_accels = nullptr;
// The window that shows the application's bar: the target of the window's standard items.
qm_window g_bar_window = 0;

// The core's menu hook, its context, and the task that frees that context when qm_menu_on_event
// replaces them.
qm_menu_event g_event = nullptr;
void* g_event_context = nullptr;
qm_task g_event_release = nullptr;
// A check mark set by the core is not a choice of the user.
bool g_quiet = false;

// One group holds every accelerator and is made on first use. qm_menu_set_application_menu
// attaches it to the bar's window, so the shortcuts act only in that window.
GtkAccelGroup* accels() {
  if (g_accels == nullptr) g_accels = gtk_accel_group_new();
  return g_accels;
}

// "&x" marks a mnemonic and "&&" is one ampersand; GTK marks mnemonics with "_".
std::string gtk_label(const char* label) {
  // Traced: "Save && E&xit_1" becomes "Save & E_xit__1". An underscore that is already there is
  // doubled so that GTK shows it as written, and a lone '&' at the very end is kept.
  std::string out;
  if (label == nullptr) return out;
  const std::string_view text(label);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&' && i + 1 < text.size()) {
      out += text[i + 1] == '&' ? "&" : "_";
      if (text[i + 1] == '&') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Turns a key name into a GDK keyval. A single character maps through its byte's code point, a
// name comes from the table, and "F" plus at most two characters goes through GDK's own names;
// anything else gives VoidSymbol. The key must not be empty, and the caller checks this.
guint keyval_of(std::string_view key) {
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
  static const std::unordered_map<std::string_view, guint> kNamed = {
      {"Space", GDK_KEY_space},     {"Tab", GDK_KEY_Tab},         {"Enter", GDK_KEY_Return},
      {"Escape", GDK_KEY_Escape},   {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},   {"Home", GDK_KEY_Home},       {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},  {"PageDown", GDK_KEY_Page_Down}, {"Up", GDK_KEY_Up},
      {"Down", GDK_KEY_Down},       {"Left", GDK_KEY_Left},       {"Right", GDK_KEY_Right},
  };
  if (const auto it = kNamed.find(key); it != kNamed.end()) return it->second;
  if (key.size() <= 3 && key[0] == 'F') return gdk_keyval_from_name(std::string(key).c_str());
  return GDK_KEY_VoidSymbol;
}

void add_accelerator(GtkWidget* item, guint keyval, GdkModifierType mods) {
  // Keyval 0 stands for "no shortcut" in the standard table. GTK's own check drops keys it cannot
  // bind with these modifiers.
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0 || !gtk_accelerator_valid(keyval, mods)) return;
  gtk_widget_add_accelerator(item, "activate", accels(), keyval, mods, GTK_ACCEL_VISIBLE);
}

void add_accelerator(GtkWidget* item, const qm_accelerator* accelerator) {
  if (accelerator == nullptr || accelerator->key == nullptr || accelerator->key[0] == '\0') return;
  unsigned mods = 0;
  // Primary and Control both become Control, so an item that asks for both gets a single Ctrl.
  if (accelerator->modifiers & (QM_MOD_PRIMARY | QM_MOD_CONTROL)) mods |= GDK_CONTROL_MASK;
  if (accelerator->modifiers & QM_MOD_SHIFT) mods |= GDK_SHIFT_MASK;
  if (accelerator->modifiers & QM_MOD_ALT) mods |= GDK_MOD1_MASK;
  if (accelerator->modifiers & QM_MOD_SUPER) mods |= GDK_SUPER_MASK;
  add_accelerator(item, keyval_of(accelerator->key), static_cast<GdkModifierType>(mods));
}

MenuEntry* find_menu(qm_menu id) {
  const auto it = g_menus.find(id);
  return it == g_menus.end() ? nullptr : &it->second;
}

ItemEntry* find_item(qm_menu_item id) {
  const auto it = g_items.find(id);
  // An item whose widget GTK has destroyed stays in the map but counts as unknown, so the setters
  // return false instead of touching that widget.
  return it == g_items.end() || !it->second->alive ? nullptr : it->second.get();
}

GtkWindow* bar_window() {
  WindowEntry* entry = find_window(g_bar_window);
  return entry ? entry->window : nullptr;
}

void on_item_activate(GtkMenuItem*, gpointer raw) {
  const auto* item = static_cast<const ItemEntry*>(raw);
  // Skips activations raised by qm_menu_item_set_checked, and any that arrive before a hook is
  // set.
  if (g_quiet || g_event == nullptr) return;
  const std::string id = item->id;  // the hook may replace menus; keep the id for the call
  g_event(g_event_context, id.c_str());
}

// Only marks the entry dead; the entry stays in g_items so that find_item can turn its handle
// away.
void on_item_destroy(GtkWidget*, gpointer raw) { static_cast<ItemEntry*>(raw)->alive = false; }

// --- standard items ---

// `stage_action`: what the drawing stage's canvas does when it has the focus (none: nothing).
void editing_command(const char* webkit_command, void (*editable)(GtkEditable*),
                     std::optional<qm::stage_clipboard::Action> stage_action = std::nullopt) {
  // Acts on the focused widget of the bar's window. The stage's canvas goes first when it claims
  // the action, then a webview through WebKit's command, then a GTK editable through `editable`.
  // Any other focus, or no focus, does nothing.
  GtkWindow* window = bar_window();
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (focus == nullptr) return;
  if (stage_action && qm::gtk::stage_clipboard::menu_action(focus, *stage_action)) return;
  if (WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), webkit_command);
  } else if (GTK_IS_EDITABLE(focus) && editable != nullptr) {
    editable(GTK_EDITABLE(focus));
  }
}

// An end position of -1 selects to the end of the text.
void select_all(GtkEditable* e) { gtk_editable_select_region(e, 0, -1); }

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GDK window. A state of 0 reads as not fullscreen, so Full Screen
  // then enters fullscreen.
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

void run_standard(qm_menu_standard kind) {
  GtkWindow* window = bar_window();
  // The items in this first switch need no window. About opens without a parent, Quit goes to the
  // quit gate, and the editing items find no focus and do nothing.
  switch (kind) {
    case QM_MENU_ABOUT:
      gtk_show_about_dialog(window, "program-name", "Quillmere", nullptr);
      return;
    case QM_MENU_QUIT:
      // Quitting asks the quit gate, as closing the window does.
      (void)qm_app_request_terminate();
      return;
    case QM_MENU_UNDO:
      editing_command(WEBKIT_EDITING_COMMAND_UNDO, nullptr);
      return;
    case QM_MENU_REDO:
      editing_command(WEBKIT_EDITING_COMMAND_REDO, nullptr);
      return;
    case QM_MENU_CUT:
      editing_command(WEBKIT_EDITING_COMMAND_CUT, gtk_editable_cut_clipboard, qm::stage_clipboard::Action::Cut);
      return;
    case QM_MENU_COPY:
      editing_command(WEBKIT_EDITING_COMMAND_COPY, gtk_editable_copy_clipboard, qm::stage_clipboard::Action::Copy);
      return;
    case QM_MENU_PASTE:
      editing_command(WEBKIT_EDITING_COMMAND_PASTE, gtk_editable_paste_clipboard, qm::stage_clipboard::Action::Paste);
      return;
    case QM_MENU_SELECT_ALL:
      editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL, select_all);
      return;
    default:
      break;
  }
  // The window items do nothing until qm_menu_set_application_menu has named a bar window that is
  // still registered.
  if (window == nullptr) return;
  switch (kind) {
    // Hide has no separate meaning on this desktop, so it iconifies the window just as Minimize
    // does.
    case QM_MENU_HIDE:
    case QM_MENU_MINIMIZE:
      gtk_window_iconify(window);
      return;
    case QM_MENU_CLOSE_WINDOW:
      gtk_window_close(window);
      return;
    case QM_MENU_FULLSCREEN:
      // Fullscreen and Maximize are toggles: each one enters or leaves its state depending on the
      // window's current state.
      if (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      return;
    case QM_MENU_MAXIMIZE:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    default:
      return;
  }
}

void on_standard_activate(GtkMenuItem*, gpointer raw) {
  // The kind travels as the signal's data pointer, packed with GINT_TO_POINTER by
  // qm_menu_append_standard.
  run_standard(static_cast<qm_menu_standard>(GPOINTER_TO_INT(raw)));
}

// The GTK side of a standard item: a mnemonic label and a default accelerator, where a keyval of 0
// means none.
struct Standard {
  const char* title;  // GTK's usual wording; nullptr: the desktop has no such item
  guint keyval;
  GdkModifierType mods;
};

// Redo is Ctrl+Shift+Z, and F11 alone toggles fullscreen. About and Maximize have no shortcut. A
// kind that is not listed also gets a null title.
Standard standard_of(qm_menu_standard kind) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto none = static_cast<GdkModifierType>(0);
  switch (kind) {
    case QM_MENU_ABOUT: return {"_About", 0, none};
    case QM_MENU_HIDE: return {"_Hide", GDK_KEY_h, ctrl};
    case QM_MENU_QUIT: return {"_Quit", GDK_KEY_q, ctrl};
    case QM_MENU_CLOSE_WINDOW: return {"_Close", GDK_KEY_w, ctrl};
    case QM_MENU_UNDO: return {"_Undo", GDK_KEY_z, ctrl};
    case QM_MENU_REDO: return {"_Redo", GDK_KEY_z, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK)};
    case QM_MENU_CUT: return {"Cu_t", GDK_KEY_x, ctrl};
    case QM_MENU_COPY: return {"_Copy", GDK_KEY_c, ctrl};
    case QM_MENU_PASTE: return {"_Paste", GDK_KEY_v, ctrl};
    case QM_MENU_SELECT_ALL: return {"Select _All", GDK_KEY_a, ctrl};
    case QM_MENU_FULLSCREEN: return {"_Full Screen", GDK_KEY_F11, none};
    case QM_MENU_MINIMIZE: return {"Mi_nimize", GDK_KEY_m, ctrl};
    case QM_MENU_MAXIMIZE: return {"Ma_ximize", 0, none};
    // No services, and no other applications to hide or show, on this desktop.
    case QM_MENU_SERVICES:
    case QM_MENU_HIDE_OTHERS:
    case QM_MENU_SHOW_ALL:
      break;
  }
  return {nullptr, 0, none};
}

// Looks only at the last child. An empty menu counts as not ending in a separator, so a separator
// can still come first in a menu.
bool ends_with_separator(GtkMenuShell* shell) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GList* last = g_list_last(children);
  const bool separator = last != nullptr && GTK_IS_SEPARATOR_MENU_ITEM(last->data);
  g_list_free(children);
  return separator;
}

// Each item is shown as it is appended, because a menu displays only children that are shown.
void append(GtkMenuShell* shell, GtkWidget* item) {
  gtk_widget_show(item);
  gtk_menu_shell_append(shell, item);
}

}  // namespace
}  // namespace qm::gtk

using qm::gtk::ItemEntry;
using qm::gtk::MenuEntry;

extern "C" {

qm_menu qm_menu_bar_create(void) {
  // The bar is sunk and held by the registry, so it survives while it is outside any window; its
  // null title marks it as a bar.
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_ref_sink(bar);
  const qm_menu id = qm::gtk::g_next_menu++;
  qm::gtk::g_menus.emplace(id, MenuEntry{GTK_MENU_SHELL(bar), nullptr});
  return id;
}

qm_menu qm_menu_create(const char* title) {
  // The title item carries the submenu into a bar, and the submenu belongs to the item.
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(qm::gtk::gtk_label(title).c_str());
  GtkWidget* submenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  g_object_ref_sink(item);  // kept while out of the bar
  gtk_widget_show(item);
  const qm_menu id = qm::gtk::g_next_menu++;
  qm::gtk::g_menus.emplace(id, MenuEntry{GTK_MENU_SHELL(submenu), item});
  return id;
}

qm_menu_item qm_menu_append_item(qm_menu menu, const char* id, const char* label, const qm_accelerator* accelerator,
                                 bool enabled, bool check) {
  MenuEntry* m = qm::gtk::find_menu(menu);
  // Items go only into submenus. A bar, an unknown menu or a null id gives 0.
  if (m == nullptr || m->title == nullptr || id == nullptr) return 0;
  const std::string text = qm::gtk::gtk_label(label);
  GtkWidget* widget =
      check ? gtk_check_menu_item_new_with_mnemonic(text.c_str()) : gtk_menu_item_new_with_mnemonic(text.c_str());
  auto entry = std::make_unique<ItemEntry>();
  entry->widget = widget;
  entry->id = id;
  entry->check = check;
  qm::gtk::add_accelerator(widget, accelerator);
  gtk_widget_set_sensitive(widget, enabled);
  // The entry's address is the signal data. The entry is heap-allocated, so moving it into g_items
  // does not change that address.
  g_signal_connect(widget, "activate", G_CALLBACK(qm::gtk::on_item_activate), entry.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(qm::gtk::on_item_destroy), entry.get());
  qm::gtk::append(m->shell, widget);
  const qm_menu_item item = qm::gtk::g_next_item++;
  qm::gtk::g_items.emplace(item, std::move(entry));
  return item;
}

bool qm_menu_append_standard(qm_menu menu, qm_menu_standard kind, const char* title) {
  MenuEntry* m = qm::gtk::find_menu(menu);
  if (m == nullptr || m->title == nullptr) return false;
  const qm::gtk::Standard s = qm::gtk::standard_of(kind);
  // A kind this desktop lacks counts as done with nothing added. qm_menu_append_separator then
  // avoids the doubled separator this could leave.
  if (s.title == nullptr) return true;
  // A given title replaces GTK's wording and goes through the same mnemonic conversion as custom
  // labels.
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(title ? qm::gtk::gtk_label(title).c_str() : s.title);
  qm::gtk::add_accelerator(widget, s.keyval, s.mods);
  g_signal_connect(widget, "activate", G_CALLBACK(qm::gtk::on_standard_activate), GINT_TO_POINTER(kind));
  qm::gtk::append(m->shell, widget);
  return true;
}

bool qm_menu_append_separator(qm_menu menu) {
  MenuEntry* m = qm::gtk::find_menu(menu);
  // Separators go only into submenus.
  if (m == nullptr || m->title == nullptr) return false;
  // A left-out standard item would otherwise leave two separators in a row.
  if (!qm::gtk::ends_with_separator(m->shell)) qm::gtk::append(m->shell, gtk_separator_menu_item_new());
  return true;
}

bool qm_menu_item_set_enabled(qm_menu_item item, bool enabled) {
  ItemEntry* e = qm::gtk::find_item(item);
  if (e == nullptr) return false;
  gtk_widget_set_sensitive(e->widget, enabled);
  return true;
}

bool qm_menu_item_set_checked(qm_menu_item item, bool checked) {
  ItemEntry* e = qm::gtk::find_item(item);
  // Only check items have a mark; a plain item returns false.
  if (e == nullptr || !e->check) return false;
  // Setting the mark activates the item in GTK; that is no choice of the user.
  qm::gtk::g_quiet = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e->widget), checked);
  qm::gtk::g_quiet = false;
  return true;
}

bool qm_menu_bar_insert(qm_menu bar, qm_menu submenu, size_t position) {
  MenuEntry* b = qm::gtk::find_menu(bar);
  MenuEntry* s = qm::gtk::find_menu(submenu);
  // The first handle must be a bar and the second a submenu.
  if (b == nullptr || b->title != nullptr || s == nullptr || s->title == nullptr) return false;
  // A submenu's title can sit in only one bar, so it is inserted only while it is detached.
  if (gtk_widget_get_parent(s->title) != nullptr) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(b->shell));
  const size_t count = g_list_length(children);
  g_list_free(children);
  // A position equal to the count appends: with 3 titles, 3 is accepted and 4 fails.
  if (position > count) return false;
  gtk_menu_shell_insert(b->shell, s->title, static_cast<gint>(position));
  return true;
}

bool qm_menu_bar_remove(qm_menu bar, qm_menu submenu) {
  MenuEntry* b = qm::gtk::find_menu(bar);
  MenuEntry* s = qm::gtk::find_menu(submenu);
  if (b == nullptr || b->title != nullptr || s == nullptr || s->title == nullptr) return false;
  // Removing drops only the bar's reference. The reference taken by qm_menu_create keeps the title
  // item and its submenu alive so they can be inserted again.
  if (gtk_widget_get_parent(s->title) != GTK_WIDGET(b->shell)) return false;
  gtk_container_remove(GTK_CONTAINER(b->shell), s->title);
  return true;
}

bool qm_menu_set_application_menu(qm_menu bar, qm_window window) {
  MenuEntry* b = qm::gtk::find_menu(bar);
  qm::gtk::WindowEntry* w = qm::gtk::find_window(window);
  // Needs a registered window that has a column. A bar that is already packed has a parent and is
  // refused.
  if (b == nullptr || b->title != nullptr || w == nullptr || w->column == nullptr) return false;
  GtkWidget* widget = GTK_WIDGET(b->shell);
  if (gtk_widget_get_parent(widget) != nullptr) return false;
  gtk_box_pack_start(w->column, widget, FALSE, FALSE, 0);
  gtk_box_reorder_child(w->column, widget, 0);
  gtk_widget_show(widget);
  // The bar sits above the content, which keeps the size it was made with.
  gint width = 0, height = 0, natural = 0;
  // Example: a default size of 800x600 and a bar with a natural height of 28 gives 800x628, so the
  // content keeps its 600.
  gtk_window_get_default_size(w->window, &width, &height);
  gtk_widget_get_preferred_height(widget, nullptr, &natural);
  // When no default size is set, the window keeps sizing itself and nothing is adjusted.
  if (width > 0 && height > 0) {
    gtk_window_set_default_size(w->window, width, height + natural);
    // A window realized already (so that its hidden page is laid out) takes a new size only this way.
    if (gtk_widget_get_realized(GTK_WIDGET(w->window))) gtk_window_resize(w->window, width, height + natural);
  }
  // The accelerators work only in the window that holds the bar.
  gtk_window_add_accel_group(w->window, qm::gtk::accels());
  // From now on the standard window and editing items act on this window.
  qm::gtk::g_bar_window = window;
  return true;
}

// A GTK desktop keeps its window list and help search outside the application's menus.
bool qm_menu_set_window_menu(qm_menu submenu) { return qm::gtk::find_menu(submenu) != nullptr; }
// There is nothing to hand over here: a known menu is accepted and left as it is.
bool qm_menu_set_help_menu(qm_menu submenu) { return qm::gtk::find_menu(submenu) != nullptr; }

void qm_menu_on_event(qm_menu_event event, void* context, qm_task release) {
  // The previous context is released only after the new hook is installed, once per replacement;
  // the first call has nothing to release.
  const qm_task old_release = qm::gtk::g_event_release;
  void* old_context = qm::gtk::g_event_context;
  qm::gtk::g_event = event;
  qm::gtk::g_event_context = context;
  qm::gtk::g_event_release = release;
  if (old_release) old_release(old_context);
}

}  // extern "C"
