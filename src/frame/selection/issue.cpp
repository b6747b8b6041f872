#include "frame/selection/issue.h"

#include <string>
#include <utility>

#include "support/result.h"

namespace qm::frame::selection {

namespace {

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool valid_root(std::string_view root) {
  return !root.empty() && root.size() <= 4096 && root.front() == '/' && root.find('\0') == std::string_view::npos;
}

bool valid_lease(std::string_view lease) {
  if (lease.size() != 32) return false;
  for (char c : lease) {
    if (!hex(c)) return false;
  }
  return true;
}

void guarded_issue(qm_webview webview, Operation operation, std::function<bool()> guard, Continuation done) {
  issue(webview, std::move(operation), std::move(guard), std::move(done), {kNotInspected, kChangedBeforeEditing});
}

}  // namespace qm::frame::selection
