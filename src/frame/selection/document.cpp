#include "frame/selection/document.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qm/selection.h"
#include "shell/app.h"
#include "support/guarded.h"

namespace qm::frame::selection {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool holds_nul(const Operation& op) {
  return holds_nul(op.script) || holds_nul(op.expected) || holds_nul(op.lease) || holds_nul(op.operation) || holds_nul(op.revision) ||
         holds_nul(op.input);
}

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

void issue(qm_webview webview, Operation operation, std::function<bool()> guard, Continuation done,
           IssueRefusals refusals) {
  if (holds_nul(operation)) {
    done(fail(std::string(refusals.nul)));
    return;
  }
  // Whichever of the posted closure and a failed post takes the continuation out runs it.
  auto slot = std::make_shared<Guarded<std::optional<Continuation>>>(std::move(done));
  const auto take = [](Guarded<std::optional<Continuation>>& held) {
    return held.with([](std::optional<Continuation>& c) {
      std::optional<Continuation> out = std::move(c);
      c.reset();
      return out;
    });
  };
  const bool posted =
      shell::App::post([webview, op = std::move(operation), guard = std::move(guard), slot, take, refusals] {
        auto continuation = take(*slot);
        if (!continuation || !*continuation) return;
        if (guard && !guard()) {
          (**continuation)(fail(std::string(refusals.changed)));
          return;
        }
        auto* context = new Continuation(std::move(**continuation));
        qm_preview_selection_js(webview, op.script.c_str(), op.expected.c_str(), op.lease.c_str(),
                                op.operation.c_str(), op.revision.c_str(), op.input.c_str(), context, receive);
      });
  if (!posted) {
    auto continuation = take(*slot);
    if (continuation && *continuation) (**continuation)(fail(std::string(kUnreachable)));
  }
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

void SelectionDocument::arm(qm_webview webview, std::string_view script, const url::Url& expected, std::string lease,
                            std::function<void(Result<SelectionDocument>)> done) {
  Operation op{std::string(script), expected.href, lease, "arm", "", "null"};
  issue(webview, std::move(op), {},
        [script, expected, lease = std::move(lease), done = std::move(done)](Result<json::Value> reply) {
          done(armed(reply, script, expected, lease));
        });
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

void SelectionDocument::wait(qm_webview webview, WaitHooks hooks,
                             std::function<void(Result<std::optional<Picked>>)> done) const {
  issue(webview, operation("wait"), {},
        [webview, self = *this, hooks = std::move(hooks), done = std::move(done)](Result<json::Value> reply) {
          auto read = picked(reply, self, hooks.annotations_trusted);
          if (!read || !*read) {
            if (hooks.retire) hooks.retire();
            if (!read) {
              done(fail(read.error()));
            } else {
              done(std::optional<Picked>{});
            }
            return;
          }
          if (holds_nul(self.expected.href) || holds_nul(self.lease)) {
            done(fail(std::string(kAddressInvalid)));
            return;
          }
          // The border is drawn in a main-thread step of its own, after the page's answer is done.
          auto slot = std::make_shared<std::optional<std::function<void(Result<std::optional<Picked>>)>>>(done);
          SelectionObservation observation = std::move(**read);
          const bool posted = shell::App::post([webview, self, observation, slot]() mutable {
            if (!*slot) return;
            auto finish = std::move(**slot);
            slot->reset();
            const bool highlighted = self.highlight(webview, observation.bounds);
            finish(std::optional<Picked>(Picked{std::move(observation), highlighted}));
          });
          if (!posted && *slot) {
            auto finish = std::move(**slot);
            slot->reset();
            finish(fail(std::string(kUnreachable)));
          }
        });
}

void SelectionDocument::cancel(qm_webview webview) const {
  Operation op = operation("cancel");
  if (holds_nul(op)) return;
  issue(webview, std::move(op), {}, [](Result<json::Value>) {});
}

void SelectionDocument::draft(qm_webview webview, std::string_view name, const json::Value& input,
                              Continuation done) const {
  issue(webview, operation(name, json::write(input)), {}, std::move(done));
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
