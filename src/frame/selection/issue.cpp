/*
 * Carries a selection-script operation to the page. Its texts are refused when any holds a NUL,
 * and its continuation is parked in a shared one-shot slot. A closure posted to the main thread
 * takes the continuation out, runs the optional guard and then calls the page script. When the
 * post itself fails, the poster takes the slot instead: whichever side takes the continuation
 * first runs it, and the other finds the slot empty. Also checks project roots and leases.
 */
#include "frame/selection/issue.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qm/selection.h"
#include "shell/app.h"
#include "support/guarded.h"
#include "support/result.h"

namespace qm::frame::selection {

namespace {

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The texts reach the page as C strings, which end at the first NUL, so an embedded NUL would send
// a shortened text.
bool holds_nul(const Operation& op) {
  return holds_nul(op.script) || holds_nul(op.expected) || holds_nul(op.lease) || holds_nul(op.operation) ||
         holds_nul(op.revision) || holds_nul(op.input);
}

using Slot = Guarded<std::optional<Continuation>>;

// Whichever of the posted closure and a failed post takes the continuation out runs it.
std::optional<Continuation> take(Slot& slot) {
  auto taken = slot.with([](std::optional<Continuation>& c) {
    std::optional<Continuation> out = std::move(c);
    c.reset();
    return out;
  });
  // Nothing to run when the other path already emptied the slot or the slot held an empty
  // function.
  if (!taken || !*taken || !**taken) return std::nullopt;
  return std::move(*taken);
}

void post(qm_webview webview, Operation operation, std::function<bool()> guard, Continuation done) {
  if (holds_nul(operation)) {
    done(fail(std::string(kNotInspected)));
    return;
  }
  auto slot = std::make_shared<Slot>(std::move(done));
  const bool posted = shell::App::post([webview, op = std::move(operation), guard = std::move(guard), slot] {
    auto continuation = take(*slot);
    // Already taken and run by the failed-post path.
    if (!continuation) return;
    // An empty guard, as issue passes, skips this check because an empty std::function tests
    // false.
    if (guard && !guard()) {
      (*continuation)(fail(std::string(kChangedBeforeEditing)));
      return;
    }
    // The continuation moves to the heap and is passed, together with receive, to the script call
    // as its context pointer.
    auto* context = new Continuation(std::move(*continuation));
    qm_preview_selection_js(webview, op.script.c_str(), op.expected.c_str(), op.lease.c_str(), op.operation.c_str(),
                            op.revision.c_str(), op.input.c_str(), context, receive);
  });
  // Only the path that wins the slot reports kUnreachable.
  if (!posted) {
    auto continuation = take(*slot);
    if (continuation) (*continuation)(fail(std::string(kUnreachable)));
  }
}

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

void issue(qm_webview webview, Operation operation, Continuation done) {
  post(webview, std::move(operation), {}, std::move(done));
}

void guarded_issue(qm_webview webview, Operation operation, std::function<bool()> guard, Continuation done) {
  post(webview, std::move(operation), std::move(guard), std::move(done));
}

}  // namespace qm::frame::selection
