// The fullscreen host-calls and the state queries of the preview surface: each host-call is parsed
// on the service's reader thread, run on the main thread and answered from a thread of its own, so
// that the main thread never writes to the service's pipe.
#include <utility>

#include "broker/emit.h"
#include "frame/fullscreen/authorization.h"
#include "frame/fullscreen/fullscreen.h"
#include "frame/surface.h"
#include "shell/subscriptions.h"
#include "support/threads.h"

namespace qm::frame {

using fullscreen::Lease;
using fullscreen::Phase;
using fullscreen::State;
using fullscreen::authorization::Command;
using fullscreen::authorization::Scope;
using shell::App;

namespace {

// The snapshot with no lease, answered after every close and revoke.
json::Value inactive() { return fullscreen::snapshot(std::nullopt, false); }

// Answers on a new thread; when the system refuses one, here rather than never.
void answer_later(ValueCallback reply, Result<json::Value> result) {
  auto held = std::make_shared<Result<json::Value>>(std::move(result));
  // The result is boxed so that whichever thread ends up calling reply can move the same value
  // out.
  if (!start_detached([reply, held]() mutable { reply(std::move(*held)); })) reply(std::move(*held));
}

Result<json::Value> run_command(const std::shared_ptr<Surface>& surface, const Command& command,
                                std::optional<std::uint64_t> retire, std::uint64_t counter) {
  switch (command.kind) {
    case Command::Kind::Close:
    case Command::Kind::Revoke:
      // A close with no lease to retire still answers inactive.
      if (retire) surface->close_fullscreen(*retire, std::nullopt);
      return inactive();
    case Command::Kind::State:
      // Parse only builds State and Open commands with a scope, so the dereferences hold.
      return surface->fullscreen_state(*command.scope);
    case Command::Kind::Open:
      // The counter read before posting lets the open notice a retirement that started after this
      // request.
      return surface->open_fullscreen(*command.scope, counter);
  }
  return inactive();
}

}  // namespace

void Surface::fullscreen_command(std::string_view channel, const json::Array& args, ValueCallback reply) {
  auto command = fullscreen::authorization::parse(channel, args);
  // A malformed request is answered off this thread like every other answer.
  if (!command) return answer_later(std::move(reply), fail(std::string(fullscreen::kInvalidRequest)));
  std::optional<std::uint64_t> retire;
  // A close starts its retirement here, before posting, so opens already queued on the main thread
  // see the counter move. A revoke retires the number it names.
  if (command->kind == Command::Kind::Close) retire = begin_fullscreen_retirement();
  if (command->kind == Command::Kind::Revoke) retire = command->lease;
  // Read after a close's own increment: an open that arrives later is not cancelled by it.
  const std::uint64_t counter = fullscreen_.retirements().load(std::memory_order_acquire);
  // The slot hands out the reply at most once, so an answer from the posted step and one from a
  // failed post cannot both be sent.
  const JsonCompletionSlot slot(std::move(reply));
  auto posted = App::post([self = shared_from_this(), command = std::move(*command), retire, slot, counter] {
    auto result = run_command(self, command, retire, counter);
    if (auto taken = slot.take()) answer_later(std::move(*taken), std::move(result));
  });
  if (!posted) {
    // When the loop has ended, the request is answered with kLoopEnded.
    if (auto taken = slot.take()) answer_later(std::move(*taken), fail(std::string(shell::kLoopEnded)));
  }
}

Result<json::Value> Surface::fullscreen_state(const Scope& scope) {
  const auto copied = fullscreen_.state().with([](State& s) -> std::optional<Lease> {
    // Only a lease in the Open phase is reported; any other phase reads as inactive.
    if (!s.active || s.active->phase != Phase::Open) return std::nullopt;
    return s.active;
  });
  if (!copied) return fail(kPoisonedLock);
  if (!*copied) return inactive();
  auto ready = ready_fullscreen(scope);
  if (!ready) return fail(std::move(ready.error()));
  // A lease held by another owner than the one the scope now resolves to answers kPreviewChanged
  // rather than the other owner's state.
  if (ready->owner != (*copied)->owner) return fail(std::string(fullscreen::kPreviewChanged));
  return fullscreen::snapshot(*copied, true);
}

Result<fullscreen::Ready> Surface::ready_fullscreen(const Scope& scope) {
  const std::string close_play(fullscreen::kClosePlay);
  // Refusals come in this order: Play owns the surface, an inspection lease is held, no eligible
  // live frame, no readable URL, failed admission, then a changed runtime.
  if (planning_.owns_surface()) return fail(close_play);
  // A poisoned stage lease lock counts as a held lease.
  if (inspection::held(lease_)) return fail(close_play);
  struct Copy {
    std::shared_ptr<Webview> webview;
    Runtime runtime;
  };
  const auto copied = live_.with([](std::optional<Live>& l) -> std::optional<Copy> {
    // A generated island or an uncommitted site cannot go fullscreen, just as Play mode cannot.
    if (!l || !l->webview || l->play_mode || l->generated_island || !l->committed_site) return std::nullopt;
    return Copy{l->webview, l->runtime};
  });
  if (!copied) return fail(kPoisonedLock);
  if (!*copied) return fail(std::string(fullscreen::kStartPreview));
  const Copy& copy = **copied;
  const auto current = copy.webview->url();
  if (!current) return fail(std::string(fullscreen::kNativeUnavailable));
  const auto admitted = runtime_admission_.with([&](RuntimeAdmission& a) {
    return fullscreen::authorization::admit(a, scope, copy.runtime, *current);
  });
  if (!admitted) return fail(kPoisonedLock);
  if (!admitted->first) return fail(std::string(fullscreen::kPreviewChanged));
  fullscreen::Owner owner{scope.root, copy.webview->label(), admitted->second};
  // Checked again with both locks held together, so the admission and the live frame are read as
  // one.
  if (!fullscreen_runtime(owner)) return fail(std::string(fullscreen::kPreviewChanged));
  return fullscreen::Ready{copy.webview, std::move(owner), *current};
}

void Surface::publish_fullscreen() {
  const fullscreen::Header* header = fullscreen_.header();
  // Nothing is sent before the header is bound or while the shell page has no subscription to the
  // event.
  if (header == nullptr || !header->subscriptions || !header->subscriptions->contains(fullscreen::kChangedEvent)) {
    return;
  }
  const auto shown = fullscreen_.state().with([](State& s) -> std::optional<Lease> {
    if (!s.active || s.active->phase != Phase::Open) return std::nullopt;
    return s.active;
  });
  if (!shown) return;
  (void)broker::emit_shell(header->shell, fullscreen::kChangedEvent, json::Array{fullscreen::snapshot(*shown, false)});
}

std::optional<std::uint64_t> Surface::begin_fullscreen_retirement() {
  // The counter is raised before the lease is read, so any open that read the counter earlier is
  // cancelled by this retirement.
  fullscreen_.retirements().fetch_add(1, std::memory_order_seq_cst);
  if (retiring_) retiring_();
  // None when there is no lease, or when the lock gives no answer.
  return fullscreen_.state().with([](State& s) { return s.number(); }).value_or(std::nullopt);
}

void Surface::retire_fullscreen() {
  const auto lease = begin_fullscreen_retirement();
  if (!lease) return;
  (void)App::post([weak = weak_from_this(), lease = *lease] {
    if (auto self = weak.lock()) self->close_fullscreen(lease, std::nullopt);
  });
}

std::optional<Runtime> Surface::fullscreen_runtime(const fullscreen::Owner& owner) {
  // The admission lock is taken first with the live lock inside it. Each check must pass: same
  // label, same project root, same primary generation, and neither Play mode nor a generated
  // island.
  return runtime_admission_
      .with([&](RuntimeAdmission& a) {
        return live_
            .with([&](std::optional<Live>& l) -> std::optional<Runtime> {
              if (!l || !l->webview || l->webview->label() != owner.label) return std::nullopt;
              if (l->runtime.project_root != owner.root) return std::nullopt;
              if (a.primary_generation(l->runtime) != owner.generation) return std::nullopt;
              if (l->play_mode || l->generated_island) return std::nullopt;
              return l->runtime;
            })
            .value_or(std::nullopt);
      })
      .value_or(std::nullopt);
}

}  // namespace qm::frame
