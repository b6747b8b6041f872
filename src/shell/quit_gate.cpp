/*
 * Decides each attempt to end the application from one guarded state. request answers at once: it
 * passes, cancels, or cancels and sends the page a fresh ticket; decide then settles that ticket,
 * and an approval lets every later attempt pass. write counts each source save through a
 * SourceSave guard whose release lowers the count, so saves in flight cancel attempts and block
 * approval. reset drops the page's subscription and ticket at each page load, and install_app_quit
 * gives the native quit guard a box tying the shell webview to the gate.
 */
#include "shell/quit_gate.h"

#include <array>
#include <limits>
#include <utility>

#include "broker/emit.h"
#include "qm/quit.h"
#include "shell/app.h"
#include "support/app_url.h"
#include "support/wire.h"

namespace qm::shell {

// Members are read in kNames order, so index 0 is the ticket and 1 is proceed; either read failing
// gives none.
std::optional<Decision> read_decision(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kNames = {"ticket", "proceed"};
  const auto members = wire::structure(value, kNames);
  if (!members) return std::nullopt;
  const auto ticket = wire::unsigned_int<std::uint32_t>((*members)[0]);
  const auto proceed = wire::boolean((*members)[1]);
  if (!ticket || !proceed) return std::nullopt;
  return Decision{*ticket, *proceed};
}

// Releases the save this guard already holds before taking the other's, so overwriting a live
// guard never leaves the count one too high.
SourceSave& SourceSave::operator=(SourceSave&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

SourceSave::~SourceSave() { release(); }

void SourceSave::release() {
  // The exchange makes release act once: a moved-from or already released guard has no gate and
  // changes nothing.
  const std::shared_ptr<QuitGate> gate = std::exchange(gate_, nullptr);
  if (!gate) return;
  // A poisoned lock keeps the count: quitting stays held rather than trusting a half-made change.
  gate->state_.with([](QuitGate::State& s) {
    if (s.saves > 0) --s.saves;
  });
}

bool QuitGate::request(const Webview& shell) {
  enum class Step { Pass, Cancel, Ask };
  std::uint32_t ticket = 0;
  const auto step = state_.with([&](State& s) {
    // After a failed start-up a save in flight always cancels, and a page that never subscribed no
    // longer holds the attempt: approved is set, so later attempts pass too. A page that did
    // subscribe goes on to the ticket path.
    if (s.failed_startup) {
      if (s.saves > 0) return Step::Cancel;
      if (!s.enabled) {
        s.approved = true;
        return Step::Pass;
      }
    } else if (!s.enabled) {
      return Step::Pass;  // before the page has ever subscribed nothing is gated
    }
    if (s.approved) return Step::Pass;
    // A page that has not (or not yet again) subscribed can never answer: holding the attempt for it
    // would leave the application impossible to quit. Only a save in flight holds it then.
    if (!s.subscribed) return s.saves > 0 ? Step::Cancel : Step::Pass;
    // At the top of the counter every gated attempt is cancelled without a ticket, so no ticket
    // number is handed out twice.
    if (s.counter == std::numeric_limits<std::uint32_t>::max()) return Step::Cancel;
    // Each asking attempt replaces the pending ticket, so only an answer to the latest one counts.
    ticket = ++s.counter;
    s.pending = ticket;
    return Step::Ask;
  });
  if (!step) return true;  // poisoned: cancel
  // Pass answers false and Cancel true; Ask also cancels, and the page's later approval ends the
  // application.
  if (*step != Step::Ask) return *step == Step::Cancel;
  const std::optional<std::string> url = shell.url();
  if (!url) return true;
  // Only a page at an application URL is sent the ticket; otherwise the attempt is cancelled
  // without asking.
  if (app_url::is_app_page(*url)) {
    json::Array args;
    args.emplace_back(ticket);
    (void)broker::emit_shell(shell.app().webview(shell.label()), kQuitRequestedChannel, std::move(args));
  }
  return true;
}

Result<void> QuitGate::subscribe() {
  const auto done = state_.with([](State& s) {
    s.enabled = true;
    s.subscribed = true;
  });
  if (!done) return fail(std::string(kQuitUnavailable));
  return {};
}

Result<bool> QuitGate::decide(const json::Array& args) {
  const std::optional<Decision> decision = args.size() == 1 ? read_decision(args[0]) : std::nullopt;
  if (!decision) return fail(std::string(kQuitDecisionInvalid));
  const auto outcome = state_.with([&](State& s) -> Result<bool> {
    // A decision for an older ticket, or one arriving after a page-load start cleared the
    // subscription, is refused.
    if (!s.subscribed || s.pending != decision->ticket) return fail(std::string(kQuitNotCurrent));
    // The ticket stays pending, so the page can approve it again once the save has finished.
    if (decision->proceed && s.saves > 0) return fail(std::string(kQuitWhileSaving));
    s.pending.reset();
    // A refusal leaves approved false and clears the ticket, so the next attempt asks anew.
    s.approved = decision->proceed;
    return decision->proceed;
  });
  if (!outcome) return fail(std::string(kQuitUnavailable));
  return *outcome;
}

Result<std::optional<SourceSave>> QuitGate::write(std::string_view channel, const json::Array& args) {
  // A request counts as a save only on the draft channel with exactly one object argument whose
  // "action" is the string "save".
  const bool save = channel == kSchematicDraftChannel && args.size() == 1 && args[0].is_object() && [&] {
    const json::Value* action = args[0].get_object().if_contains("action");
    return action != nullptr && action->is_string() && action->get_string() == "save";
  }();
  if (!save) return std::optional<SourceSave>{};
  const auto counted = state_.with([](State& s) -> Result<void> {
    // Once quitting is approved a new save is refused, since every later attempt would pass while
    // it ran.
    if (s.approved) return fail(std::string(kQuitAlreadyApproved));
    ++s.saves;
    return {};
  });
  if (!counted) return fail(std::string(kQuitUnavailable));
  // The outer result failing means a poisoned lock; the inner one carries the approval refusal.
  if (!*counted) return fail(counted->error());
  return std::optional<SourceSave>(SourceSave(shared_from_this()));
}

void QuitGate::reset() {
  // enabled, approved, the counter and the save count carry over the page load.
  state_.with([](State& s) {
    s.subscribed = false;
    s.pending.reset();
  });
}

void QuitGate::mark_failed_startup() {
  state_.with([](State& s) { s.failed_startup = true; });
}

Result<void> QuitGate::install_app_quit(const Webview& shell) {
  // On success the native guard owns the box and frees it through release_app_quit; otherwise it
  // is freed here. A missing shell webview counts as refused.
  auto* box = new quit::AppQuit{shell.app().webview(shell.label()), shared_from_this()};
  if (box->shell && qm_install_quit_guard(box, quit::app_quit, quit::release_app_quit)) return {};
  quit::release_app_quit(box);
  return fail(std::string(kQuitHookRefused));
}

std::optional<QuitGate::State> QuitGate::state() const {
  return state_.with([](State& s) { return s; });
}

namespace quit {

bool app_quit(void* context) {
  auto* box = static_cast<AppQuit*>(context);
  return box->gate->request(*box->shell);
}

void release_app_quit(void* context) { delete static_cast<AppQuit*>(context); }

}  // namespace quit

}  // namespace qm::shell
