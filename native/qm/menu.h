#pragma once
// The application's menus: a menu bar of titled submenus holding custom items (reported to the core
// by id when chosen), check items, separators and the platform's standard items (which act by
// themselves), plus what the menu's own commands ask of windows and webviews. Main thread only.
//
// Labels and titles mark a mnemonic with "&" before its letter; "&&" stands for one ampersand.
#include "qm/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A menu bar or a titled submenu; an item of a submenu. 0 is never a live one. Menus and items live
// as long as the process, also while a submenu is out of the bar.
typedef uint64_t qm_menu;
typedef uint64_t qm_menu_item;

// Modifier bits of an accelerator. PRIMARY is the platform's command key: Control here.
enum {
  QM_MOD_PRIMARY = 1u << 0,
  QM_MOD_CONTROL = 1u << 1,
  QM_MOD_SHIFT = 1u << 2,
  QM_MOD_ALT = 1u << 3,
  QM_MOD_SUPER = 1u << 4,
};

// An accelerator: modifier bits and a key, which is either one printable character (letters in
// lower case) or a key name: "F1" to "F24", "Space", "Tab", "Enter", "Escape", "Backspace",
// "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right".
typedef struct qm_accelerator {
  unsigned modifiers;
  const char* key;
} qm_accelerator;

// The standard items. Each acts natively and carries the platform's own title and accelerator
// unless a title is given. One a platform has no counterpart for is left out of the menu, and a
// separator that would then follow another separator is left out with it.
typedef enum qm_menu_standard {
  QM_MENU_ABOUT,         // the about panel
  QM_MENU_SERVICES,      // the system's services submenu
  QM_MENU_HIDE,          // hides the application
  QM_MENU_HIDE_OTHERS,   // hides the other applications
  QM_MENU_SHOW_ALL,      // shows the other applications again
  QM_MENU_QUIT,          // the application's terminate request (qm_app_on_terminate)
  QM_MENU_CLOSE_WINDOW,  // the close request of the window that shows the bar
  QM_MENU_UNDO,
  QM_MENU_REDO,
  QM_MENU_CUT,
  QM_MENU_COPY,
  QM_MENU_PASTE,
  QM_MENU_SELECT_ALL,
  QM_MENU_FULLSCREEN,    // toggles full screen of the window that shows the bar
  QM_MENU_MINIMIZE,
  QM_MENU_MAXIMIZE,      // toggles between maximised and normal
} qm_menu_standard;

// An empty menu bar, or an empty submenu with a title. 0 on failure.
qm_menu qm_menu_bar_create(void);
qm_menu qm_menu_create(const char* title);

// Appends a custom item to a submenu: chosen, it reports `id`. A check item shows a check mark and
// toggles it when chosen. A NULL or unusable accelerator leaves the item without one. 0 on failure.
qm_menu_item qm_menu_append_item(qm_menu menu, const char* id, const char* label,
                                 const qm_accelerator* accelerator, bool enabled, bool check);
// Appends a standard item, titled `title` or (NULL) by the platform. False on failure.
bool qm_menu_append_standard(qm_menu menu, qm_menu_standard kind, const char* title);
bool qm_menu_append_separator(qm_menu menu);

// False for an unknown item (or, for checked, one that is not a check item). Setting a mark from
// here reports nothing.
bool qm_menu_item_set_enabled(qm_menu_item item, bool enabled);
bool qm_menu_item_set_checked(qm_menu_item item, bool checked);

// Puts a submenu into a bar at a position (0 = first; at most the number of submenus in it), or
// takes it out again. False when the submenu is already in a bar (insert), is not in this bar
// (remove), or either is unknown.
bool qm_menu_bar_insert(qm_menu bar, qm_menu submenu, size_t position);
bool qm_menu_bar_remove(qm_menu bar, qm_menu submenu);

// Makes the bar the application's menu. Where menus live in windows it is shown at the top of
// `window` (whose content keeps its size), and its accelerators work while that window has focus.
bool qm_menu_set_application_menu(qm_menu bar, qm_window window);
// Registers a submenu as the application's window menu or help menu, where the platform has such.
bool qm_menu_set_window_menu(qm_menu submenu);
bool qm_menu_set_help_menu(qm_menu submenu);

// The application's menu-event hook: `event(context, id)` for every custom item chosen, by the user
// or by its accelerator. One hook; a later call replaces it, and `release(context)` is called once
// for the hook that goes.
typedef void (*qm_menu_event)(void* context, const char* id);
void qm_menu_on_event(qm_menu_event event, void* context, qm_task release);


#ifdef __cplusplus
}
#endif
