#include "frame/selection/document.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "frame/selection/issue.h"
#include "qm/selection.h"

namespace qm::frame::selection {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void receive(void* context, const char* text, const char* error) {
  std::unique_ptr<Continuation> done(static_cast<Continuation*>(context));
  // The runner's own sentences are for diagnostics: the service hears one.
  if (error != nullptr || text == nullptr) {
    (*done)(fail(std::string(kNoLongerAvailable)));
    return;
  }
  auto value = json::read(text);
  if (!value) {
    (*done)(fail(std::string(kInvalidData)));
    return;
  }
  (*done)(std::move(*value));
}

Operation SelectionDocument::operation(std::string_view name, std::string input) const {
  return Operation{std::string(script), expected.href, lease, std::string(name), document, std::move(input)};
}

Result<SelectionDocument> armed(const Result<json::Value>& reply, std::string_view script, const url::Url& expected,
                                std::string lease) {
  if (!reply) return fail(reply.error());
  auto id = check_arm(*reply);
  if (!id) return fail(id.error());
  return SelectionDocument{expected, std::move(lease), std::move(*id), script};
}

Result<std::optional<SelectionObservation>> picked(const Result<json::Value>& reply, const SelectionDocument& document,
                                                   const std::function<bool()>& annotations_trusted) {
  if (!reply) return fail(reply.error());
  if (reply->is_null()) return std::optional<SelectionObservation>{};
  auto observation = check_pick(*reply, document.document);
  if (!observation) return fail(observation.error());
  // Source annotations are the development server's: only a frame built with the configuration
  // that keeps the development toolbar out is trusted to carry them.
  if (observation->annotation && !(annotations_trusted && annotations_trusted())) observation->annotation.reset();
  return std::optional<SelectionObservation>(std::move(*observation));
}

void SelectionDocument::cancel(qm_webview webview) const {
  // A text holding a NUL sends nothing; either way the outcome is dropped.
  issue(webview, operation("cancel"), [](Result<json::Value>) {});
}

bool SelectionDocument::highlight(qm_webview webview, const SelectionBounds& bounds) const {
  if (holds_nul(expected.href) || holds_nul(lease)) return false;
  return qm_preview_selection_highlight(webview, expected.href.c_str(), lease.c_str(), bounds.x, bounds.y,
                                        bounds.width, bounds.height);
}

void SelectionDocument::clear(qm_webview webview) const {
  if (holds_nul(lease)) return;
  qm_preview_selection_clear(webview, lease.c_str());
}

}  // namespace qm::frame::selection
