// The preview surface's side of the selection conversation: target resolution, arm, wait and the
// highlight step, cancel and current, verify and recognize, and the reconcile grant's currency.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "frame/selection/drafts.h"
#include "frame/selection/issue.h"
#include "frame/selection/recognition.h"
#include "frame/selection/script.h"
#include "frame/selection/session.h"
#include "frame/surface.h"

namespace qm::frame {

using selection::Active;
using selection::SelectionDocument;

namespace {

// Reads the primary build epoch for this root and URL under the admission lock. The outer optional
// from `with` (empty when the lock yields nothing) and the inner one from `primary_build_epoch`
// are folded into one, so either absence reads as no epoch.
std::optional<std::uint64_t> epoch_of(Surface& s, std::string_view root, const url::Url& url) {
  auto epoch = s.runtime_admission().with([&](RuntimeAdmission& a) { return a.primary_build_epoch(root, url); });
  return epoch ? *epoch : std::nullopt;
}

// True only when the surface holds no stage lease. When the lease lock yields nothing the answer
// is false, so a doubtful state counts as leased and stops every selection step that asks.
bool unleased(Surface& s) {
  return s.lease().with([](std::optional<inspection::Lease>& l) { return !l.has_value(); }).value_or(false);
}

// The session of the pair is highlighted on the webview with this label.
bool highlighted_on(Surface& s, std::string_view root, std::string_view lease, std::string_view label) {
  // The session's pair, state and webview label are compared under the session lock; an empty lock
  // result counts as not highlighted.
  return s.selections()
      .active()
      .with([&](std::optional<Active>& a) {
        return a && a->owned_by(root, lease) && a->pick_state == selection::kHighlighted && a->label() == label;
      })
      .value_or(false);
}

// What verify and recognize start from: the target, its build epoch and the session's document.
struct Focus {
  Surface::SelectionTarget target;
  std::uint64_t epoch = 0;
  SelectionDocument document;
};

// Gathers, in order, a selection target for the root, its build epoch, then a copy of the
// session's document. The document is handed out only when the session belongs to this pair, is
// highlighted, sits on the target's webview and was armed for the very href the target now shows.
// If the page moved from /a to /b since the arm, the hrefs differ, nothing is returned and the
// caller replies null.
std::optional<Focus> focus(Surface& s, const std::string& root, const std::string& lease) {
  auto target = s.selection_target(root);
  if (!target) return std::nullopt;
  const auto epoch = epoch_of(s, root, target->url);
  if (!epoch) return std::nullopt;
  auto document = s.selections().active().with([&](std::optional<Active>& a) -> std::optional<SelectionDocument> {
    if (!a || !a->document || !a->owned_by(root, lease) || a->pick_state != selection::kHighlighted) return std::nullopt;
    if (a->label() != target->webview->label() || a->document->expected.href != target->url.href) return std::nullopt;
    return a->document;
  });
  if (!document || !*document) return std::nullopt;
  return Focus{std::move(*target), *epoch, std::move(**document)};
}

}  // namespace

// A target needs no stage lease, a live webview whose runtime has this project root and is
// primary, and a current URL that parses and lies inside that runtime.
std::optional<Surface::SelectionTarget> Surface::selection_target(std::string_view project_root) {
  // With a stage lease present, or the lease lock yielding nothing, there is no target.
  if (!lease_.with([](std::optional<inspection::Lease>& l) { return !l.has_value(); }).value_or(false)) {
    return std::nullopt;
  }
  struct Copy {
    std::shared_ptr<Webview> webview;
    Runtime runtime;
  };
  // The webview and runtime are copied out so no lock is held while the URL is read, a read that
  // may wait on the main thread.
  const auto copied = live_.with([](std::optional<Live>& l) -> std::optional<Copy> {
    if (!l || !l->webview) return std::nullopt;
    return Copy{l->webview, l->runtime};
  });
  if (!copied || !*copied) return std::nullopt;
  const Copy& copy = **copied;
  if (copy.runtime.project_root != project_root) return std::nullopt;
  const auto is_primary = [&] {
    return runtime_admission_.with([&](RuntimeAdmission& a) { return a.is_primary(copy.runtime); }).value_or(false);
  };
  if (!is_primary()) return std::nullopt;
  const auto text = current_url(copy.webview);
  if (!text) return std::nullopt;
  auto url = url::parse(*text);
  if (!url || !copy.runtime.includes(*url)) return std::nullopt;
  // Admission is checked again after the read, because it may have changed while the read waited;
  // a runtime that stopped being primary meanwhile gives no target.
  if (!is_primary()) return std::nullopt;
  // The live frame may also have been replaced during the read; only a frame with the same label
  // still counts.
  const auto same_frame = live_.with([&](std::optional<Live>& l) {
    return l && l->webview && l->webview->label() == copy.webview->label();
  });
  if (!same_frame || !*same_frame) return std::nullopt;
  return SelectionTarget{copy.webview, std::move(*url)};
}

// A grant is current when the stored grant still matches this copy at the present clock reading,
// the build epoch of its expected page is unchanged, no stage lease is held, and the live frame
// still carries the grant's webview label. Each check takes its own lock in turn, never two at
// once.
bool Surface::reconcile_is_current(const selection::ReconcileGrant& copy) {
  const auto now = selections_.now();
  const auto stored = selections_.grant().with(
      [&](std::optional<selection::ReconcileGrant>& g) { return copy.still_stored(g, now); });
  if (!stored || !*stored) return false;
  const auto epoch = epoch_of(*this, copy.project_root, copy.document.expected);
  if (!epoch || *epoch != copy.build_epoch) return false;
  if (!unleased(*this)) return false;
  return live_
      .with([&](std::optional<Live>& l) { return l && l->webview && l->webview->label() == copy.webview_label; })
      .value_or(false);
}

void Surface::preview_selection(std::string_view operation, const std::string& project_root, const std::string& lease,
                                ValueCallback reply) {
  // A malformed root or lease is refused before the operation name is looked at.
  if (!selection::valid_root(project_root) || !selection::valid_lease(lease)) {
    return reply(fail(std::string(selection::kRequestInvalid)));
  }
  if (operation == "arm") return arm(project_root, lease, std::move(reply));
  if (operation == "wait") return wait_selection(project_root, lease, std::move(reply));
  if (operation == "verify") return verify_focus(project_root, lease, std::move(reply));
  if (operation == "recognize") return recognize(project_root, lease, std::move(reply));
  // Cancel ends the pair's session and drops its grant, then replies null whether or not anything
  // was there.
  if (operation == "cancel") {
    selections_.clear_lease(project_root, lease);
    return reply(json::Value(nullptr));
  }
  if (operation == "current") {
    // True only for a highlighted session of this pair, on whatever frame; a name matching no
    // branch falls through to kOperationUnavailable.
    const bool current = selections_.active()
                             .with([&](std::optional<Active>& a) {
                               return a && a->owned_by(project_root, lease) && a->pick_state == selection::kHighlighted;
                             })
                             .value_or(false);
    return reply(json::Value(current));
  }
  reply(fail(std::string(selection::kOperationUnavailable)));
}

void Surface::arm(const std::string& project_root, const std::string& lease, ValueCallback reply) {
  auto target = selection_target(project_root);
  // Arming needs a target; without one the caller is told to open the preview.
  if (!target) return reply(fail(std::string(selection::kOpenPreview)));
  // The new session replaces whatever was active. The grant lock is taken inside the session lock,
  // which keeps the stated order of session, then grant.
  auto replaced = selections_.active().with([&](std::optional<Active>& a) {
    // A new pick ends any grant, whoever held it.
    selections_.grant().with([](std::optional<selection::ReconcileGrant>& g) { g.reset(); });
    std::optional<Active> old = std::move(a);
    a = Active{target->webview, lease, project_root, std::nullopt, std::nullopt, selection::kNew};
    return old;
  });
  // An empty result from `with` means nothing was stored, so the pick is reported as not started.
  if (!replaced) return reply(fail(std::string(selection::kNotStarted)));
  // The displaced session is retired only after the session lock has been released.
  if (*replaced) Active::retire(**replaced);
  // The completion holds the surface strongly so it outlives the page call; arm_selection then
  // decides whether the armed document is kept.
  auto done = [self = shared_from_this(), webview = target->webview, project_root, lease,
               reply](Result<SelectionDocument> document) mutable {
    self->arm_selection(webview, project_root, lease, std::move(document), std::move(reply));
  };
  // The expected address is the loopback form of the target's href. If none can be made, the arm
  // fails through the same completion, which ends the pair's session and grant.
  const auto expected = runtime::loopback(target->url.href);
  if (!expected || !selection::valid_lease(lease)) return done(fail(std::string(selection::kLeaseInvalid)));
  const auto script = selection::script(app_->context().assets);
  // The page is asked to arm with the selection script, the expected href and the lease; `armed`
  // turns the raw answer into a document or an error.
  selection::issue(target->webview->id(), {std::string(script), expected->href, lease, "arm", "", "null"},
                   [script, expected = *expected, lease, done = std::move(done)](Result<json::Value> value) mutable {
                     done(selection::armed(value, script, expected, lease));
                   });
}

void Surface::arm_selection(const std::shared_ptr<Webview>& webview, const std::string& project_root,
                            const std::string& lease, Result<SelectionDocument> document, ValueCallback reply) {
  if (!document) {
    // A failed arm ends the pair's session and grant, then passes the error on.
    selections_.clear_lease(project_root, lease);
    return reply(fail(document.error()));
  }
  // The document is stored only while the session is still this pair's and still New. A second arm
  // or a page load in between leaves it unstored.
  const auto stored = selections_.active().with([&](std::optional<Active>& a) {
    if (!a || !a->owned_by(project_root, lease) || a->pick_state != selection::kNew) return false;
    a->document = *document;
    a->pick_state = selection::kArmed;
    return true;
  });
  if (stored && *stored) return reply(json::Value(true));
  // An armed document that no session holds is cancelled on the page before kReplaced is sent.
  document->cancel(webview->id());
  reply(fail(std::string(selection::kReplaced)));
}

void Surface::wait_selection(const std::string& project_root, const std::string& lease, ValueCallback reply) {
  struct Waiting {
    SelectionDocument document;
    std::shared_ptr<Webview> webview;
  };
  // Only an armed session with a document moves to Waiting. The document and webview are copied
  // out so the page call runs without the lock; any other state replies null rather than an error.
  auto waiting = selections_.active().with([&](std::optional<Active>& a) -> std::optional<Waiting> {
    if (!a || !a->owned_by(project_root, lease) || a->pick_state != selection::kArmed || !a->document) {
      return std::nullopt;
    }
    a->pick_state = selection::kWaiting;
    return Waiting{*a->document, a->webview};
  });
  if (!waiting || !*waiting) return reply(json::Value(nullptr));
  Waiting w = std::move(**waiting);
  std::weak_ptr<Surface> weak = weak_from_this();
  const std::string label = w.webview->label();
  // Only a frame built with the prepared configuration carries annotations worth trusting.
  auto trusted = [weak, label] {
    auto s = weak.lock();
    return s && s->live_
                    .with([&](std::optional<Live>& l) {
                      return l && l->webview && l->webview->label() == label && l->prepared;
                    })
                    .value_or(false);
  };
  const qm_webview id = w.webview->id();
  selection::issue(
      id, w.document.operation("wait"),
      [self = shared_from_this(), w, project_root, lease, trusted, reply](Result<json::Value> value) mutable {
        // `picked` yields an error, an empty answer or an observation. The first two end the
        // pair's session, replying with the error or with null.
        auto read = selection::picked(value, w.document, trusted);
        if (!read || !*read) {
          self->selections_.clear_lease(project_root, lease);
          return reply(read ? Result<json::Value>(json::Value(nullptr)) : fail(read.error()));
        }
        // The border is drawn before the pick is reported to the caller.
        self->show_selection(w.webview, w.document, project_root, lease, std::move(**read), std::move(reply));
      });
}

void Surface::show_selection(const std::shared_ptr<Webview>& webview, const SelectionDocument& document,
                             const std::string& project_root, const std::string& lease,
                             selection::SelectionObservation observation, ValueCallback reply) {
  // Given a failure instead of a drawn border, the pair's session ends with that sentence.
  auto failed = [self = shared_from_this(), project_root, lease](const ValueCallback& done, std::string_view text) {
    self->selections_.clear_lease(project_root, lease);
    done(fail(std::string(text)));
  };
  // Texts with a NUL are refused before anything is posted, and the session ends with
  // kAddressInvalid.
  if (document.expected.href.find('\0') != std::string::npos || lease.find('\0') != std::string::npos) {
    return failed(reply, selection::kAddressInvalid);
  }
  // The reply goes through a slot so that either the posted task or a failed post can complete it.
  JsonCompletionSlot slot(reply);
  const bool posted = shell::App::post([self = shared_from_this(), webview, document, project_root, lease,
                                        observation = std::move(observation), slot, failed] {
    auto in_state = [&] {
      return self->selections_.active()
          .with([&](std::optional<Active>& a) {
            return a && a->owned_by(project_root, lease) && a->pick_state == selection::kWaiting;
          })
          .value_or(false);
    };
    // On the main thread the border is drawn only while the session is still Waiting. A session
    // ended meanwhile, or a highlight that fails, ends the pair's session with kMoved.
    const bool drawn = in_state() && document.highlight(webview->id(), observation.bounds);
    if (!drawn) {
      return failed([&](Result<json::Value> r) { slot.complete(std::move(r)); }, selection::kMoved);
    }
    // The state is checked again after drawing, since the session can change between the two
    // locks. Only then does it become Highlighted with the locator saved from the observation.
    const auto recorded = self->selections_.active().with([&](std::optional<Active>& a) {
      if (!a || !a->owned_by(project_root, lease) || a->pick_state != selection::kWaiting) return false;
      a->pick_state = selection::kHighlighted;
      a->locator = selection::ReconcileLocator::from_observation(observation);
      return true;
    });
    if (recorded && *recorded) return slot.complete(selection::to_json(observation));
    // A border drawn for a session that has since changed is cleared, and the reply is null.
    document.clear(webview->id());
    slot.complete(json::Value(nullptr));
  });
  // When the task cannot be posted, the pair's session ends with kUnreachable.
  if (!posted) failed([&](Result<json::Value> r) { slot.complete(std::move(r)); }, selection::kUnreachable);
}

void Surface::verify_focus(const std::string& project_root, const std::string& lease, ValueCallback reply) {
  auto start = focus(*this, project_root, lease);
  if (!start) return reply(json::Value(nullptr));
  const std::string label = start->target.webview->label();
  selection::issue(
      start->target.webview->id(), start->document.operation("verify"),
      [self = shared_from_this(), project_root, lease, label, url = start->target.url, epoch = start->epoch,
       reply](Result<json::Value> value) {
        // After the page answers, the epoch, the absence of a stage lease and the highlighted
        // session on the same label are checked again. If any changed, the reply is null even when
        // the page call failed.
        const auto now_epoch = epoch_of(*self, project_root, url);
        const bool holds = now_epoch && *now_epoch == epoch && unleased(*self) &&
                           highlighted_on(*self, project_root, lease, label);
        if (!holds) return reply(json::Value(nullptr));
        if (!value) return reply(fail(value.error()));
        // Only a page answer of exactly true yields the href the pick was made on; any other value
        // yields null.
        reply(*value == json::Value(true) ? json::Value(url.href) : json::Value(nullptr));
      });
}

void Surface::recognize(const std::string& project_root, const std::string& lease, ValueCallback reply) {
  auto start = focus(*this, project_root, lease);
  if (!start) return reply(json::Value(nullptr));
  const std::string label = start->target.webview->label();
  // The document id is kept so the check can tell the asked document from one re-armed later on
  // the same page.
  const std::string document_id = start->document.document;
  // The guard and the continuation ask the same question of the surface.
  auto still = [weak = weak_from_this(), project_root, lease, label, url = start->target.url, epoch = start->epoch,
                document_id] {
    // The surface is held weakly, so a dropped surface makes the check false instead of being kept
    // alive.
    auto s = weak.lock();
    if (!s || !unleased(*s)) return false;
    // The live frame must still carry this label and this project root, and its runtime must treat
    // the URL as a site document.
    const bool frame = s->live_
                           .with([&](std::optional<Live>& l) {
                             return l && l->webview && l->webview->label() == label &&
                                    l->runtime.project_root == project_root && l->runtime.is_site_document(url);
                           })
                           .value_or(false);
    if (!frame) return false;
    const auto now_epoch = epoch_of(*s, project_root, url);
    if (!now_epoch || *now_epoch != epoch) return false;
    return s->selections_.active()
        .with([&](std::optional<Active>& a) {
          return a && a->owned_by(project_root, lease) && a->pick_state == selection::kHighlighted &&
                 a->label() == label && a->document && a->document->expected.href == url.href &&
                 a->document->document == document_id;
        })
        .value_or(false);
  };
  // guarded_issue receives the same check as a guard, and the continuation asks it once more after
  // the answer arrives.
  selection::guarded_issue(start->target.webview->id(), start->document.operation("recognize"), still,
                           [still, url = start->target.url, reply](Result<json::Value> value) {
                             // A failed call, a surface that changed, an unreadable observation or
                             // one that `valid` rejects all reply null; otherwise the raw answer
                             // goes back with the href.
                             if (!value || !still()) return reply(json::Value(nullptr));
                             const auto read = recognition::read_observation(*value);
                             if (!read || !recognition::Observation::valid(*read)) return reply(json::Value(nullptr));
                             json::Object answer;
                             answer.emplace("observation", *value);
                             answer.emplace("url", url.href);
                             reply(json::Value(std::move(answer)));
                           });
}

namespace {

// The reconcile road: the grant of the pair and locator, still current, on the same frame and page.
void reconcile_draft(Surface& s, const std::string& root, const std::string& lease, const draft::Reconcile& locator,
                     ValueCallback reply) {
  const auto expired = [&reply] { reply(fail(std::string(draft::kExpired))); };
  // The wanted locator is built from the request's selector, annotated file and tag name, and it
  // must equal the grant's saved locator.
  const selection::ReconcileLocator wanted{locator.selector, locator.annotation.file, locator.annotation.tag_name};
  // The grant is copied only when pair and locator both match, so the checks below run without its
  // lock.
  auto copy = s.selections().grant().with([&](std::optional<selection::ReconcileGrant>& g) {
    return g && g->owned_by(root, lease) && g->locator == wanted ? g : std::nullopt;
  });
  // A missing grant, or one no longer current, answers kExpired.
  if (!copy || !*copy || !s.reconcile_is_current(**copy)) return expired();
  const selection::ReconcileGrant grant = std::move(**copy);
  auto target = s.selection_target(root);
  // No target at all answers false, while a target on another frame or page than the grant's
  // answers kExpired.
  if (!target) return reply(json::Value(false));
  if (target->webview->label() != grant.webview_label || target->url.href != grant.document.expected.href) {
    return expired();
  }
  // The check holds the surface weakly and a copy of the grant, so the guard and the continuation
  // test the same grant.
  auto current = [weak = s.weak_from_this(), grant] {
    auto held = weak.lock();
    return held && held->reconcile_is_current(grant);
  };
  // The page receives the locator and the grant's instances as a single JSON text.
  const auto input = json::write(draft::reconcile_input(locator, grant.instances));
  selection::guarded_issue(target->webview->id(), grant.document.operation("draft-reconcile", input), current,
                           [current, reply](Result<json::Value> value) {
                             // The receipt is read first and a call error passes through
                             // unchanged, but a grant that has stopped being current turns any
                             // answer into kExpired.
                             auto receipt = value ? draft::Operation::receipt(draft::Kind::Reconcile, *value) : value;
                             if (!current()) return reply(fail(std::string(draft::kExpired)));
                             reply(std::move(receipt));
                           });
}

}  // namespace

void Surface::preview_draft(std::string_view name, const std::string& project_root, const std::string& lease,
                            const json::Value& payload, ValueCallback reply) {
  // A malformed root or lease answers kExpired here, rather than kRequestInvalid as in
  // preview_selection.
  if (!selection::valid_root(project_root) || !selection::valid_lease(lease)) {
    return reply(fail(std::string(draft::kExpired)));
  }
  auto operation = draft::Operation::parse(name, payload);
  if (!operation) return reply(fail(operation.error()));
  // A reconcile draft needs no highlighted session, only a current grant.
  if (operation->kind == draft::Kind::Reconcile) {
    return reconcile_draft(*this, project_root, lease, *operation->reconcile, std::move(reply));
  }
  auto target = selection_target(project_root);
  const auto epoch = target ? epoch_of(*this, project_root, target->url) : std::nullopt;
  // The document is taken only when there is a target and an epoch, from a highlighted session of
  // this pair on that target's frame and href.
  auto document = epoch ? selections_.active().with([&](std::optional<Active>& a) -> std::optional<SelectionDocument> {
    if (!a || !a->document || !a->owned_by(project_root, lease) || a->pick_state != selection::kHighlighted) {
      return std::nullopt;
    }
    if (a->label() != target->webview->label() || a->document->expected.href != target->url.href) return std::nullopt;
    return a->document;
  })
                        : std::nullopt;
  if (!document || !*document) return reply(fail(std::string(draft::kExpired)));
  const std::string label = target->webview->label();
  // The selection still current: the same build epoch, no stage lease, the pick still highlighted.
  auto current = [weak = weak_from_this(), project_root, lease, label, url = target->url, epoch = *epoch] {
    auto s = weak.lock();
    if (!s) return false;
    const auto now_epoch = epoch_of(*s, project_root, url);
    return now_epoch && *now_epoch == epoch && unleased(*s) && highlighted_on(*s, project_root, lease, label);
  };
  const draft::Kind kind = operation->kind;
  selection::guarded_issue(
      target->webview->id(), (*document)->operation(operation->page_operation(), json::write(operation->input)),
      current,
      [self = shared_from_this(), current, kind, webview = target->webview, document = **document, project_root,
       lease, epoch = *epoch, reply](Result<json::Value> value) {
        auto receipt = value ? draft::Operation::receipt(kind, *value) : value;
        // If the selection changed while the page worked, the document is cancelled and kExpired
        // is returned even when the receipt succeeded.
        if (!current()) {
          // The page may hold a draft the selection no longer answers for: its document goes.
          document.cancel(webview->id());
          return reply(fail(std::string(draft::kExpired)));
        }
        // A successful verify moves the pair's grant expiry to kGrantLifetime past now, but only
        // for a grant from the same build epoch.
        if (receipt && kind == draft::Kind::Verify) {
          const auto renewed = self->selections_.now() + selection::kGrantLifetime;
          self->selections_.grant().with([&](std::optional<selection::ReconcileGrant>& g) {
            if (g && g->owned_by(project_root, lease) && g->build_epoch == epoch) g->expiry = renewed;
          });
        }
        // A successful apply whose receipt lists instances stores a new grant from the session's
        // label, document and locator, with the epoch captured before the call.
        const auto instances = receipt && kind == draft::Kind::Apply ? draft::apply_instances(*receipt) : std::nullopt;
        if (instances) {
          const auto expiry = self->selections_.now() + selection::kGrantLifetime;
          // The grant lock is taken inside the session lock, in the stated order. A session no
          // longer highlighted, or lacking a document or locator, leaves the grant untouched.
          self->selections_.active().with([&](std::optional<Active>& a) {
            if (!a || !a->owned_by(project_root, lease) || a->pick_state != selection::kHighlighted || !a->document ||
                !a->locator) {
              return;
            }
            self->selections_.grant().with([&](std::optional<selection::ReconcileGrant>& g) {
              g = selection::ReconcileGrant{project_root, lease,    std::string(a->label()), *a->document,
                                            *a->locator,  expiry,   epoch,                   *instances};
            });
          });
        }
        reply(std::move(receipt));
      });
}

}  // namespace qm::frame
