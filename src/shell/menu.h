#pragma once
// The application menu as the set-up step and its hooks use it. The menu bar itself (items,
// accelerators, commands to the page) comes with its feature; for now it has no items and every
// state it is given is accepted.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class App;
class Subscriptions;
class Webview;
class Window;

struct MenuState {
  std::vector<std::string> available;
  std::optional<std::string> active;
};

class ApplicationMenu {
 public:
  // Installs the menu bar of the application.
  static Result<void> install(App&) { return {}; }

  // The page's menu state.
  Result<json::Value> receive(const json::Array&) { return json::Value(nullptr); }

  Result<void> apply(const MenuState& state) {
    if (state.available.empty() && !state.active) ++empty_applies_;
    return {};
  }
  // A menu item was chosen.
  void dispatch(std::string_view, const Webview&, const Window&, const std::shared_ptr<Subscriptions>&) {}

  unsigned empty_applies() const { return empty_applies_; }

 private:
  unsigned empty_applies_ = 0;
};

}  // namespace qm::shell
