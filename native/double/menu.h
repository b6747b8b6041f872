#pragma once
// The double of the menu surface (qm/menu.h): menus and items as records, the user's choice of an
// item played by the test, the window focus and the webview zoom it answers with, and failures of
// the menu facility on demand. Forgets everything with Platform::reset.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/menu.h"

namespace qm::platform_double {

struct MenuItemRecord {
  enum class Kind { Custom, Standard, Separator };
  Kind kind = Kind::Custom;
  qm_menu_item id = 0;                 // custom items
  std::string item_id;                 // custom items: the id reported when chosen
  std::string label;                   // custom items: the label; standard items: the title given, if any
  std::optional<unsigned> modifiers;   // the accelerator, when the item has one
  std::string key;
  bool enabled = true;
  bool check = false;
  bool checked = false;
  qm_menu_standard standard = QM_MENU_ABOUT;  // standard items
};

struct MenuRecord {
  qm_menu id = 0;
  bool bar = false;
  std::string title;                  // submenus
  std::vector<MenuItemRecord> items;  // submenus
  std::vector<qm_menu> submenus;      // bars, in order
};

class Menus {
 public:
  static Menus& get();
  void reset();

  // --- what the platform answers ---
  // Creating menus and appending to them fails.
  bool refuse_building = false;
  // Changes (enabling, checking, inserting into or removing from a bar) fail from this one on,
  // counted from 0 since the last reset.
  std::optional<std::size_t> fail_changes_from;
  // The focused window; none: no window has focus. focus_unreadable: the question fails.
  std::optional<qm_window> focused;
  bool focus_unreadable = false;
  bool refuse_zoom = false;

  // --- records ---
  MenuRecord* menu(qm_menu id);
  // The custom item that reports this id.
  MenuItemRecord* item(std::string_view item_id);
  // The titles of the bar's submenus, in order.
  std::vector<std::string> titles(qm_menu bar);
  qm_menu application_menu = 0;
  qm_window application_window = 0;
  qm_menu window_menu = 0;
  qm_menu help_menu = 0;
  std::size_t changes = 0;
  // Every zoom factor set, per webview, in order.
  std::map<qm_webview, std::vector<double>> zooms;

  // The user chooses a custom item: a disabled one does nothing; a check item toggles its mark;
  // then the menu event. False when nothing was reported.
  bool choose(std::string_view item_id);

  // Internal, for the double's own functions.
  std::map<qm_menu, MenuRecord> menus;
  qm_menu next_menu = 1;
  qm_menu_item next_item = 1;
  qm_menu_event event = nullptr;
  void* event_context = nullptr;
  qm_task event_release = nullptr;
  MenuItemRecord* item(qm_menu_item id);
  bool change();

 private:
  Menus() = default;
};

}  // namespace qm::platform_double
