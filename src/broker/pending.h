#pragma once
// Shell services the router reaches that are not part of this build yet; each answers with the
// feature's unavailability until it arrives.
#include <memory>
#include <optional>
#include <string>

#include "broker/callbacks.h"

#include "shell/surface.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {
class Webview;
class Window;
}

namespace qm::broker::pending {

inline Result<json::Value> appearance_receive(const std::shared_ptr<shell::Webview>&, const json::Array&) {
  return fail(std::string(shell::kFeatureUnavailable));
}
inline Result<json::Value> clipboard_receive(const json::Array&) {
  return fail(std::string(shell::kFeatureUnavailable));
}

// A registered project folder: root path, device and inode.
struct ProjectFolder {
  std::string root;
  static std::optional<ProjectFolder> parse(const json::Value&) { return std::nullopt; }
  Result<void> open() const { return fail(std::string(shell::kFeatureUnavailable)); }
  Result<void> reveal() const { return fail(std::string(shell::kFeatureUnavailable)); }
  Result<void> trash() const { return fail(std::string(shell::kFeatureUnavailable)); }
};

// Opening a web link with the system: nothing opens yet.
inline bool open_external(const char*) { return false; }

// The folder chooser on the main window: calls `selected` once; false when it cannot be shown.
inline bool choose_project(const std::shared_ptr<shell::Window>&, void*, void (*)(void*, const char*)) {
  return false;
}

}  // namespace qm::broker::pending
