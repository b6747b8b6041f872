/*
 * Builds the native menu bar from the fixed layout below and the embedded definition, keeping the
 * handle of every custom item by id so that later calls can find it again. install must come
 * first, since it fills the item maps, the bar and the detached Project submenu. The page's state
 * then enters through receive, which validates it and hands it to apply; apply enables and checks
 * items, inserts or removes the Project submenu, and stores the state under its lock. dispatch,
 * fed by the on_menu_event hook, reads that stored state to forward commands and keeps the zoom
 * level under a second lock.
 */
#include "shell/menu.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "broker/emit.h"
#include "qm/webview.h"
#include "qm/window.h"
#include "shell/accelerator.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "shell/subscriptions.h"
#include "support/app_url.h"

namespace qm::shell {
namespace menu {
namespace {

// The menu facility reads a single "&" as a mnemonic marker; a label shows its own ampersands.
std::string escape_mnemonics(std::string_view label) {
  // Every "&" is doubled so that it shows literally: "Catalogue & Components" becomes "Catalogue
  // && Components".
  std::string out;
  out.reserve(label.size());
  for (const char c : label) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

}  // namespace

Result<ProjectMenu> build_project_menu(App&) {
  ProjectMenu out;
  out.submenu = qm_menu_create("Project");
  if (out.submenu == 0) return fail(std::string(kMenuNotBuilt));
  // Sections are collected from the id-ordered map and then stably sorted by their order field, so
  // sections that share an order keep alphabetical id order.
  std::vector<std::pair<std::string, const ProjectSection*>> sections;
  for (const auto& [id, section] : definition().project) sections.emplace_back(id, &section);
  std::stable_sort(sections.begin(), sections.end(),
                   [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  for (const auto& [id, section] : sections) {
    // The fifth argument is the enabled flag and the sixth makes a check item, so every section
    // starts as a disabled, unchecked check item, as ProjectMenu promises.
    const qm_menu_item item = qm_menu_append_item(out.submenu, id.c_str(), escape_mnemonics(section->label).c_str(),
                                                  nullptr, false, true);
    if (item == 0) return fail(std::string(kMenuNotBuilt));
    // Keyed by section id so that apply and dispatch can find the handle from the page's ids.
    out.items.emplace(id, item);
  }
  return out;
}

}  // namespace menu

namespace {

constexpr std::string_view kZoomIn = "zoom-in", kZoomOut = "zoom-out", kZoomReset = "zoom-reset";

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// True when any id names a project section; apply shows the Project submenu exactly while this
// holds.
bool any_project_id(const std::vector<std::string>& ids) {
  const auto& project = menu::definition().project;
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return project.count(id) != 0; });
}

// One entry of a submenu of the bar.
struct Entry {
  enum class Kind { Action, Zoom, Standard, Separator } kind;
  std::string_view id;  // action or zoom id
  std::string_view title;  // zoom item, or a standard item's own title (empty: the platform's)
  std::string_view accelerator;  // zoom item
  qm_menu_standard standard;  // standard item
};

// Only Standard entries read the standard field; the other kinds fill it with QM_MENU_ABOUT just
// to initialise it.
Entry action(std::string_view id) { return {Entry::Kind::Action, id, {}, {}, QM_MENU_ABOUT}; }
Entry zoom(std::string_view id, std::string_view title, std::string_view accelerator) {
  return {Entry::Kind::Zoom, id, title, accelerator, QM_MENU_ABOUT};
}
Entry standard(qm_menu_standard kind, std::string_view title = {}) {
  return {Entry::Kind::Standard, {}, title, {}, kind};
}
Entry separator() { return {Entry::Kind::Separator, {}, {}, {}, QM_MENU_ABOUT}; }

struct Submenu {
  std::string_view title;
  std::vector<Entry> entries;
};

// The bar, in order; the Project submenu joins it at kProjectMenuPosition while shown.
std::vector<Submenu> bar_layout() {
  // The order is load-bearing: install takes index 4 as the window menu and index 5 as the help
  // menu, and the Project submenu is inserted at position 4, between View and Window.
  return {
      {"Quillmere",
       {standard(QM_MENU_ABOUT, "About Quillmere"), separator(), action("settings"), separator(),
        standard(QM_MENU_SERVICES), separator(), standard(QM_MENU_HIDE, "Hide Quillmere"),
        standard(QM_MENU_HIDE_OTHERS), standard(QM_MENU_SHOW_ALL), separator(),
        standard(QM_MENU_QUIT, "Quit Quillmere")}},
      {"File", {action("new-project"), action("open-project"), separator(), standard(QM_MENU_CLOSE_WINDOW, "Close window")}},
      {"Edit",
       {standard(QM_MENU_UNDO), standard(QM_MENU_REDO), separator(), standard(QM_MENU_CUT), standard(QM_MENU_COPY),
        standard(QM_MENU_PASTE), standard(QM_MENU_SELECT_ALL)}},
      {"View",
       {action("projects"), action("toggle-sidebar"), action("reload-plotweave"), separator(), action("integrations"),
        action("mcp"), separator(), zoom(kZoomReset, "Actual Size", "CmdOrCtrl+0"),
        zoom(kZoomIn, "Zoom In", "CmdOrCtrl+Equal"), zoom(kZoomOut, "Zoom Out", "CmdOrCtrl+Minus"), separator(),
        standard(QM_MENU_FULLSCREEN)}},
      {"Window", {standard(QM_MENU_MINIMIZE), standard(QM_MENU_MAXIMIZE)}},
      {"Help", {action("docs"), action("diagnose")}},
  };
}

// Appends a custom item; an accelerator the shell cannot read leaves the item without one.
qm_menu_item append_item(qm_menu submenu, std::string_view id, std::string_view label,
                         const std::optional<std::string>& accelerator_text, bool enabled) {
  // With no text, or text the accelerator reader rejects, parsed stays empty and the item is
  // appended with a null accelerator.
  std::optional<accelerator::Accelerator> parsed;
  if (accelerator_text) parsed = accelerator::parse(*accelerator_text);
  qm_accelerator native{};
  // native points into parsed->key, so parsed has to live until qm_menu_append_item returns, which
  // it does as a local of this call.
  if (parsed) native = qm_accelerator{parsed->modifiers, parsed->key.c_str()};
  return qm_menu_append_item(submenu, std::string(id).c_str(), menu::escape_mnemonics(label).c_str(),
                             parsed ? &native : nullptr, enabled, false);
}

}  // namespace

Result<std::shared_ptr<ApplicationMenu>> ApplicationMenu::install(App& app) {
  const menu::Definition& definition = menu::definition();
  const auto window = app.window(kMainWindowLabel);
  if (!window) return fail(std::string(kMenuNotBuilt));
  std::shared_ptr<ApplicationMenu> out(new ApplicationMenu());
  std::vector<qm_menu> submenus;
  for (const Submenu& layout : bar_layout()) {
    // The Project submenu is built just before Window but is never put in the bar here; apply
    // inserts it once a section becomes available.
    if (layout.title == "Window") {
      auto project = menu::build_project_menu(app);
      if (!project) return fail(project.error());
      out->project_menu_ = project->submenu;
      out->project_items_ = std::move(project->items);
    }
    const qm_menu submenu = qm_menu_create(std::string(layout.title).c_str());
    if (submenu == 0) return fail(std::string(kMenuNotBuilt));
    for (const Entry& e : layout.entries) {
      bool ok = true;
      switch (e.kind) {
        case Entry::Kind::Action: {
          const auto found = definition.actions.find(e.id);
          if (found == definition.actions.end()) return fail(std::string(kMenuNotBuilt));
          // Action items start disabled and become enabled only through apply; an id in the layout
          // that the definition lacks fails the whole install.
          const qm_menu_item item = append_item(submenu, e.id, found->second.label, found->second.accelerator, false);
          ok = item != 0;
          out->actions_.emplace(std::string(e.id), item);
          break;
        }
        case Entry::Kind::Zoom:
          // Zoom items are always enabled, because dispatch itself checks focus and the shown page
          // before zooming.
          ok = append_item(submenu, e.id, e.title, std::string(e.accelerator), true) != 0;
          break;
        case Entry::Kind::Standard:
          ok = qm_menu_append_standard(submenu, e.standard, e.title.empty() ? nullptr : std::string(e.title).c_str());
          break;
        case Entry::Kind::Separator:
          ok = qm_menu_append_separator(submenu);
          break;
      }
      if (!ok) return fail(std::string(kMenuNotBuilt));
    }
    submenus.push_back(submenu);
  }
  out->bar_ = qm_menu_bar_create();
  if (out->bar_ == 0) return fail(std::string(kMenuNotBuilt));
  // Each submenu goes in at its layout index, so the bar's order follows bar_layout.
  for (std::size_t i = 0; i < submenus.size(); ++i) {
    if (!qm_menu_bar_insert(out->bar_, submenus[i], i)) return fail(std::string(kMenuNotBuilt));
  }
  if (!qm_menu_set_application_menu(out->bar_, window->id())) return fail(std::string(kMenuNotBuilt));
  // The window list and the help search join these where the platform has them.
  if (!qm_menu_set_window_menu(submenus[4]) || !qm_menu_set_help_menu(submenus[5])) {
    return fail(std::string(kMenuNotBuilt));
  }
  return out;
}

Result<json::Value> ApplicationMenu::receive(const json::Array& args) {
  // For example, available ["git","git"] is rejected as a duplicate, and active "git" with
  // available ["project"] is rejected because the active id is not available.
  if (args.size() != 1) return fail(std::string(kMenuStateInvalid));
  auto state = menu::read_state(args[0]);
  if (!state) return fail(std::string(kMenuStateInvalid));
  const menu::Definition& definition = menu::definition();
  for (std::size_t i = 0; i < state->available.size(); ++i) {
    const std::string& id = state->available[i];
    // Only the ids after position i are searched, so each pair is compared once.
    if (std::find(state->available.begin() + static_cast<std::ptrdiff_t>(i) + 1, state->available.end(), id) !=
        state->available.end()) {
      return fail(std::string(kMenuStateInvalid));
    }
    if (definition.actions.count(id) == 0 && definition.project.count(id) == 0) {
      return fail(std::string(kMenuStateInvalid));
    }
  }
  if (state->active && !contains(state->available, *state->active)) return fail(std::string(kMenuStateInvalid));
  auto applied = apply(std::move(*state));
  if (!applied) return fail(applied.error());
  // Success answers the page with JSON null.
  return json::Value(nullptr);
}

Result<void> ApplicationMenu::apply(menu::State state) {
  // The native updates and the stored state change under one lock, so dispatch never reads a state
  // that the items do not reflect yet.
  const auto outcome = state_.with([&](menu::State& stored) -> Result<void> {
    for (const auto& [id, item] : actions_) {
      if (!qm_menu_item_set_enabled(item, contains(state.available, id))) return fail(std::string(kMenuNotUpdated));
    }
    for (const auto& [id, item] : project_items_) {
      if (!qm_menu_item_set_enabled(item, contains(state.available, id)) ||
          !qm_menu_item_set_checked(item, state.active == id)) {
        return fail(std::string(kMenuNotUpdated));
      }
    }
    // Example: stored available ["settings"] and new available ["settings","git"] give false then
    // true, so the submenu is inserted at position 4; the reverse change removes it.
    const bool shown_before = any_project_id(stored.available);
    const bool shown_after = any_project_id(state.available);
    if (!shown_before && shown_after && !qm_menu_bar_insert(bar_, project_menu_, kProjectMenuPosition)) {
      return fail(std::string(kMenuNotUpdated));
    }
    if (shown_before && !shown_after && !qm_menu_bar_remove(bar_, project_menu_)) {
      return fail(std::string(kMenuNotUpdated));
    }
    // The state is stored only after every native call above has succeeded.
    stored = std::move(state);
    return {};
  });
  // An empty outcome means the lock was poisoned and the closure never ran.
  if (!outcome) return fail(std::string(kMenuUnavailable));
  return *outcome;
}

void ApplicationMenu::dispatch(std::string_view id, const std::shared_ptr<Webview>& shell, const Window& main_window,
                               const Subscriptions& subscriptions) {
  bool focused = false;
  // A focus query that fails counts as unfocused, so nothing happens.
  if (!qm_window_is_focused(main_window.id(), &focused) || !focused) return;
  if (!shell) return;
  const std::optional<std::string> url = shell->url();
  if (!url || !app_url::is_app_page(*url)) return;
  if (id == kZoomIn || id == kZoomOut || id == kZoomReset) {
    (void)zoom_level_.with([&](std::int32_t& level) {
      // The level is clamped to kZoomMin..kZoomMax and the factor is kZoomStep to that power:
      // level 8 gives 1.2^8, about 4.30, level -6 about 0.335, and reset gives level 0, factor 1.
      const std::int32_t next = id == kZoomIn ? std::min(level + 1, kZoomMax)
                                : id == kZoomOut ? std::max(level - 1, kZoomMin)
                                                 : 0;
      // A zoom the webview refuses leaves the level where it was; nobody is told.
      if (qm_webview_set_zoom(shell->id(), std::pow(kZoomStep, next))) level = next;
    });
    return;
  }
  (void)state_.with([&](menu::State& stored) {
    // Choosing a check item toggles its mark; the mark keeps showing the page's active section.
    if (const auto item = project_items_.find(id); item != project_items_.end()) {
      (void)qm_menu_item_set_checked(item->second, stored.active == id);
    }
    // A command is forwarded only while the page lists it as available and has subscribed to the
    // command channel; it is sent as a one-element array holding the id.
    if (contains(stored.available, id) && subscriptions.contains(kMenuCommandChannel)) {
      (void)broker::emit_shell(shell, kMenuCommandChannel, json::Array{json::String(id)});
    }
  });
}

std::optional<menu::State> ApplicationMenu::state() const {
  // Returns a copy taken under the lock, or none when the lock is poisoned.
  return state_.with([](menu::State& s) { return s; });
}

std::optional<std::int32_t> ApplicationMenu::zoom_level() const {
  return zoom_level_.with([](std::int32_t& level) { return level; });
}

void on_menu_event(std::function<void(std::string_view id)> hook) {
  using Hook = std::function<void(std::string_view)>;
  // The hook is moved to the heap and passed as the context pointer; the second lambda is the
  // release callback that deletes it, and a null id from the facility reaches the hook as "".
  qm_menu_on_event(
      [](void* raw, const char* id) { (*static_cast<Hook*>(raw))(id ? id : ""); },
      new Hook(std::move(hook)), [](void* raw) { delete static_cast<Hook*>(raw); });
}

}  // namespace qm::shell
