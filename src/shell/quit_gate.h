#pragma once
// Whether the shell page holds a quit. The page holds it once it has subscribed to quit requests;
// asking the page and hearing its decision come with the quit feature.
#include <optional>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class Webview;

// Held while a source save that a quit must wait for is in flight.
class SourceSave {
 public:
  SourceSave() = default;
  SourceSave(SourceSave&&) = default;
  SourceSave& operator=(SourceSave&&) = default;
};

class QuitGate {
 public:
  // The page's answer to a quit request: true when the application is to quit.
  Result<bool> decide(const json::Array&) { return false; }
  // The check before a page request goes to the service.
  Result<std::optional<SourceSave>> write(std::string_view, const json::Array&) {
    return std::optional<SourceSave>{};
  }
  // Installs the application's quit hook for the shell webview.
  Result<void> install_app_quit(const Webview&) { return {}; }
  // True when the page must be asked first, so the quit or close is held.
  bool request(const Webview&) const { return subscribed_; }
  // The page subscribed to quit requests.
  Result<void> subscribe() {
    subscribed_ = true;
    return {};
  }
  // A page-load start: the new page has not subscribed.
  void reset() {
    subscribed_ = false;
    ++resets_;
  }
  void mark_failed_startup() { failed_startup_ = true; }

  unsigned resets() const { return resets_; }
  bool failed_startup() const { return failed_startup_; }

 private:
  bool subscribed_ = false;
  bool failed_startup_ = false;
  unsigned resets_ = 0;
};

}  // namespace qm::shell
