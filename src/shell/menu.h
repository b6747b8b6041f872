#pragma once
// The application menu: the menu bar of the main window. Its custom commands come from a menu
// definition built into the executable; the shell page says at every moment which of them are
// available and which project section is active ("shell-menu:state"), and hears the chosen ones
// as "shell-menu:command". The three zoom commands act on the shell webview natively; the standard
// items act natively by themselves. Everything here runs on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/menu.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class App;
class Subscriptions;
class Webview;
class Window;

namespace menu {

struct Action {
  std::string label;
  std::optional<std::string> accelerator;
};

struct ProjectSection {
  std::string label;
  std::uint64_t order = 0;
};

// The parsed menu definition: actions and project sections by id.
struct Definition {
  std::map<std::string, Action, std::less<>> actions;
  std::map<std::string, ProjectSection, std::less<>> project;
};

// The page's menu state: the ids it can perform now, and the current project section.
struct State {
  std::vector<std::string> available;
  std::optional<std::string> active;
  bool operator==(const State&) const = default;
};

// The definition's text as stored in the executable.
extern const std::string_view kDefinitionText;

// Reads a definition document: one object followed only by white space; keys it does not define are
// skipped. The failure is the reader's own text.
Result<Definition> parse_definition(std::string_view text);

// The built-in definition, parsed once on first use. A definition that does not parse stops the
// process (std::logic_error) with kDefinitionInvalid and the reader's text.
const Definition& definition();
inline constexpr std::string_view kDefinitionInvalid = "invalid embedded Desktop application menu definition";

// A state by the wire's reading rules: "available" (required list of ids) and "active" (nullable
// id), as an object or as an array of both; nothing else.
std::optional<State> read_state(const json::Value& value);

// The Project submenu: a check item per project section, by order, disabled and unchecked.
struct ProjectMenu {
  qm_menu submenu = 0;
  std::map<std::string, qm_menu_item, std::less<>> items;
};
Result<ProjectMenu> build_project_menu(App& app);

}  // namespace menu

inline constexpr std::string_view kMenuStateInvalid = "The Desktop menu state is invalid.";
inline constexpr std::string_view kMenuUnavailable = "The Desktop menu is unavailable.";
inline constexpr std::string_view kMenuNotUpdated = "The Desktop menu could not be updated.";
// The menu facility failed while the menu bar was built.
inline constexpr std::string_view kMenuNotBuilt = "The application menu could not be built.";
inline constexpr std::string_view kMenuCommandChannel = "shell-menu:command";
// Where the Project submenu goes while shown: after "View", before "Window".
inline constexpr std::size_t kProjectMenuPosition = 4;
// Zoom levels of the shell webview: each step is a factor of 1.2.
inline constexpr std::int32_t kZoomMin = -6, kZoomMax = 8;
inline constexpr double kZoomStep = 1.2;

class ApplicationMenu {
 public:
  // Builds the menu bar, every custom item disabled and the Project submenu out of the bar, and makes
  // it the application's menu (shown in the main window). The menu facility's error on failure.
  static Result<std::shared_ptr<ApplicationMenu>> install(App& app);

  // The page's "shell-menu:state": one argument, a state whose ids are distinct, all in the
  // definition, and whose active id (when given) is available. Null on success.
  Result<json::Value> receive(const json::Array& args);

  // Enables the available items, checks the active section, shows the Project submenu while any
  // section is available, and keeps the state. A failure leaves the stored state as it was.
  Result<void> apply(menu::State state);

  // A menu item was chosen. Acts only while the main window has focus and the shell shows the app
  // page: the zoom commands zoom the shell; an available command goes to the page when it has
  // subscribed to "shell-menu:command"; anything else is dropped.
  void dispatch(std::string_view id, const std::shared_ptr<Webview>& shell, const Window& main_window,
                const Subscriptions& subscriptions);

  // The last state applied (none when the lock is poisoned) and the zoom level.
  std::optional<menu::State> state() const;
  std::optional<std::int32_t> zoom_level() const;

  ApplicationMenu(const ApplicationMenu&) = delete;
  ApplicationMenu& operator=(const ApplicationMenu&) = delete;

 private:
  ApplicationMenu() = default;

  qm_menu bar_ = 0;
  std::map<std::string, qm_menu_item, std::less<>> actions_;
  qm_menu project_menu_ = 0;
  std::map<std::string, qm_menu_item, std::less<>> project_items_;
  mutable Guarded<menu::State> state_;
  mutable Guarded<std::int32_t> zoom_level_{0};
};

// The application's menu-event hook: every chosen custom item's id, on the main thread. One hook;
// a later call replaces it.
void on_menu_event(std::function<void(std::string_view id)> hook);

}  // namespace qm::shell
