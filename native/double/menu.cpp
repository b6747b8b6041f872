// The menu surface backed by records.
#include "double/menu.h"

#include <cmath>

#include "double/double.h"
#include "qm/webview.h"
#include "qm/window.h"

namespace qm::platform_double {

// The record is made once and never freed, and its reset joins Platform::reset's list.
Menus& Menus::get() {
  static Menus* menus = [] {
    auto* m = new Menus();
    Platform::get().also_reset([m] { m->reset(); });
    return m;
  }();
  return *menus;
}

// The event's release and context are taken before the wipe and called after it. The old handler's
// context is given back once, and a release that looks at Menus sees it already cleared.
void Menus::reset() {
  const qm_task release = event_release;
  void* context = event_context;
  *this = Menus();
  if (release) release(context);
}

MenuRecord* Menus::menu(qm_menu id) {
  const auto it = menus.find(id);
  return it == menus.end() ? nullptr : &it->second;
}

// Only custom items are searched. Standard items and separators keep id 0, and custom ids count
// from 1, so 0 never finds an item.
MenuItemRecord* Menus::item(qm_menu_item id) {
  for (auto& [mid, m] : menus) {
    for (MenuItemRecord& i : m.items) {
      if (i.kind == MenuItemRecord::Kind::Custom && i.id == id) return &i;
    }
  }
  return nullptr;
}

MenuItemRecord* Menus::item(std::string_view item_id) {
  for (auto& [mid, m] : menus) {
    for (MenuItemRecord& i : m.items) {
      if (i.kind == MenuItemRecord::Kind::Custom && i.item_id == item_id) return &i;
    }
  }
  return nullptr;
}

// An unknown bar gives an empty list. Submenu ids in a bar always name a menu, because bar_insert
// checks them and menus are erased only by reset.
std::vector<std::string> Menus::titles(qm_menu bar) {
  std::vector<std::string> out;
  if (MenuRecord* b = menu(bar)) {
    for (const qm_menu s : b->submenus) out.push_back(menu(s)->title);
  }
  return out;
}

bool Menus::change() {
  // Every change attempt takes the next index. With fail_changes_from = 2, changes 0 and 1 succeed
  // and every later one fails.
  const std::size_t index = changes++;
  return !(fail_changes_from && index >= *fail_changes_from);
}

bool Menus::choose(std::string_view item_id) {
  MenuItemRecord* i = item(item_id);
  if (i == nullptr || !i->enabled) return false;
  // The mark toggles before the handler check, so a check item flips even when false is returned
  // for want of a handler.
  if (i->check) i->checked = !i->checked;
  if (event == nullptr) return false;
  // The copy gives the callback a NUL-terminated text that lasts only for the call.
  event(event_context, std::string(item_id).c_str());
  return true;
}

}  // namespace qm::platform_double

using qm::platform_double::MenuItemRecord;
using qm::platform_double::MenuRecord;
using qm::platform_double::Menus;

namespace {

qm_menu create(bool bar, const char* title) {
  Menus& m = Menus::get();
  // Menu ids count up from 1, so 0 can report a refusal. A null title is kept as an empty one.
  if (m.refuse_building) return 0;
  MenuRecord r;
  r.id = m.next_menu++;
  r.bar = bar;
  r.title = title ? title : "";
  m.menus.emplace(r.id, r);
  return r.id;
}

MenuRecord* submenu(qm_menu id) {
  Menus& m = Menus::get();
  MenuRecord* r = m.menu(id);
  // Items and window or help roles only go to existing non-bar menus, and only while building is
  // allowed.
  return m.refuse_building || r == nullptr || r->bar ? nullptr : r;
}

}  // namespace

extern "C" {

qm_menu qm_menu_bar_create(void) { return create(true, nullptr); }

qm_menu qm_menu_create(const char* title) { return create(false, title); }

qm_menu_item qm_menu_append_item(qm_menu menu, const char* id, const char* label, const qm_accelerator* accelerator,
                                 bool enabled, bool check) {
  MenuRecord* r = submenu(menu);
  if (r == nullptr || id == nullptr) return 0;
  MenuItemRecord i;
  i.kind = MenuItemRecord::Kind::Custom;
  i.id = Menus::get().next_item++;
  i.item_id = id;
  i.label = label ? label : "";
  // An accelerator without a key is dropped whole, leaving modifiers empty.
  if (accelerator != nullptr && accelerator->key != nullptr) {
    i.modifiers = accelerator->modifiers;
    i.key = accelerator->key;
  }
  i.enabled = enabled;
  i.check = check;
  r->items.push_back(i);
  return i.id;
}

bool qm_menu_append_standard(qm_menu menu, qm_menu_standard kind, const char* title) {
  MenuRecord* r = submenu(menu);
  if (r == nullptr) return false;
  MenuItemRecord i;
  i.kind = MenuItemRecord::Kind::Standard;
  i.standard = kind;
  i.label = title ? title : "";
  r->items.push_back(i);
  return true;
}

bool qm_menu_append_separator(qm_menu menu) {
  MenuRecord* r = submenu(menu);
  if (r == nullptr) return false;
  MenuItemRecord i;
  i.kind = MenuItemRecord::Kind::Separator;
  r->items.push_back(i);
  return true;
}

bool qm_menu_item_set_enabled(qm_menu_item item, bool enabled) {
  Menus& m = Menus::get();
  MenuItemRecord* i = m.item(item);
  if (i == nullptr || !m.change()) return false;
  i->enabled = enabled;
  return true;
}

bool qm_menu_item_set_checked(qm_menu_item item, bool checked) {
  Menus& m = Menus::get();
  MenuItemRecord* i = m.item(item);
  if (i == nullptr || !i->check || !m.change()) return false;
  i->checked = checked;
  return true;
}

bool qm_menu_bar_insert(qm_menu bar, qm_menu submenu_id, size_t position) {
  Menus& m = Menus::get();
  MenuRecord* b = m.menu(bar);
  MenuRecord* s = m.menu(submenu_id);
  // position may equal the count, which appends at the end.
  if (b == nullptr || !b->bar || s == nullptr || s->bar || position > b->submenus.size()) return false;
  // Only bars hold submenus, so this rejects a submenu that already sits in any bar, including a
  // second insert into the same one.
  for (const auto& [id, other] : m.menus) {
    for (const qm_menu in : other.submenus) {
      if (in == submenu_id) return false;
    }
  }
  // The change index is taken only after every check passes, so a rejected insert does not move
  // fail_changes_from's count.
  if (!m.change()) return false;
  b->submenus.insert(b->submenus.begin() + static_cast<std::ptrdiff_t>(position), submenu_id);
  return true;
}

bool qm_menu_bar_remove(qm_menu bar, qm_menu submenu_id) {
  Menus& m = Menus::get();
  MenuRecord* b = m.menu(bar);
  if (b == nullptr || !b->bar) return false;
  // A submenu not in the bar fails without taking a change index.
  for (auto it = b->submenus.begin(); it != b->submenus.end(); ++it) {
    if (*it != submenu_id) continue;
    if (!m.change()) return false;
    b->submenus.erase(it);
    return true;
  }
  return false;
}

bool qm_menu_set_application_menu(qm_menu bar, qm_window window) {
  Menus& m = Menus::get();
  MenuRecord* b = m.menu(bar);
  if (m.refuse_building || b == nullptr || !b->bar || qm::platform_double::Platform::get().window(window) == nullptr) {
    return false;
  }
  m.application_menu = bar;
  m.application_window = window;
  return true;
}

bool qm_menu_set_window_menu(qm_menu menu) {
  if (submenu(menu) == nullptr) return false;
  Menus::get().window_menu = menu;
  return true;
}

bool qm_menu_set_help_menu(qm_menu menu) {
  if (submenu(menu) == nullptr) return false;
  Menus::get().help_menu = menu;
  return true;
}

void qm_menu_on_event(qm_menu_event event, void* context, qm_task release) {
  Menus& m = Menus::get();
  const qm_task old_release = m.event_release;
  void* old_context = m.event_context;
  m.event = event;
  m.event_context = context;
  m.event_release = release;
  // The previous context is given back only after the new handler is in place.
  if (old_release) old_release(old_context);
}

// Focus and zoom are the menu's concerns in this application: the double keeps them with its menu records.
bool qm_window_is_focused(qm_window window, bool* focused) {
  Menus& m = Menus::get();
  // A readable focus answers true with focused set. No focused window at all gives false in
  // *focused, not a failure.
  if (m.focus_unreadable || focused == nullptr || qm::platform_double::Platform::get().window(window) == nullptr) {
    return false;
  }
  *focused = m.focused == window;
  return true;
}

bool qm_webview_set_zoom(qm_webview webview, double factor) {
  Menus& m = Menus::get();
  // NaN, infinities, zero and negatives are refused. Each accepted factor is appended, so setting
  // the same factor twice records it twice.
  if (m.refuse_zoom || qm::platform_double::Platform::get().webview(webview) == nullptr || !std::isfinite(factor) ||
      !(factor > 0)) {
    return false;
  }
  m.zooms[webview].push_back(factor);
  return true;
}

}  // extern "C"
