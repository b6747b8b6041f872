/*
 * Surface's Play entries. A play or site-route open checks that the primary runtime owns the
 * loopback page, starts a navigation transaction, and schedules a workspace-filling placement
 * whose slot reports to that transaction. A hide or close moves to the main thread, clears cutouts
 * and selections, and then either hides the live frame or, for a composition close that restores,
 * navigates the hidden frame back to a site page under a Restoration transaction. Admission
 * generations taken when a request is accepted are checked again under the admission lock at each
 * later step. A request that outlived a change of primary is therefore answered without acting.
 */
#include "frame/play.h"

#include <memory>
#include <utility>

#include "frame/surface.h"
#include "qm/frame.h"
#include "qm/webview.h"
#include "shell/app.h"

namespace qm::frame {

using navigation::TransactionKind;
using shell::App;

namespace {

// The admission generation when the URL belongs to the admitted primary (and, for a route
// opening, is a site document of that project); none otherwise or on a poisoned lock.
std::optional<std::uint64_t> owned_by_primary(Guarded<RuntimeAdmission>& admission, const url::Url& page,
                                              const std::optional<std::string>& project_root) {
  // `with` gives nothing on a poisoned lock and value_or flattens that, so a failed lock and an
  // unowned page look the same to callers.
  return admission
      .with([&](RuntimeAdmission& a) -> std::optional<std::uint64_t> {
        const auto owner = a.owner(page);
        if (!owner) return std::nullopt;
        // A route opening also needs the owner to be that project and the page to be one of its
        // site documents. A plain play accepts any page the owner claims.
        if (project_root && (owner->project_root != *project_root || !owner->is_site_document(page))) {
          return std::nullopt;
        }
        // The generation is read under the same lock as the owner check, so the two belong
        // together.
        return a.primary_generation(*owner);
      })
      .value_or(std::nullopt);
}

void retire_any_fullscreen(Surface& surface) { surface.retire_fullscreen(); }

}  // namespace

void Surface::play(std::string_view page_url, bool keep, std::function<void(Result<void>)> reply) {
  // Only a loopback URL can be a preview page. Anything else is refused as not owned before any
  // state is touched.
  const auto page = runtime::loopback(page_url);
  if (!page) return reply(fail(std::string(placing::kNotOwnedUrl)));
  play_owned(*page, std::nullopt, std::nullopt, keep, std::move(reply));
}

void Surface::open_site_route(std::string_view project_root, std::string_view page_url,
                              std::function<void(Result<void>)> reply) {
  const auto page = runtime::loopback(page_url);
  if (!page) return reply(fail(std::string(placing::kNotOwnedUrl)));
  // A route open is never kept and never a hand play. The project root only narrows the ownership
  // check.
  play_owned(*page, std::nullopt, std::string(project_root), false, std::move(reply));
}

void Surface::play_owned(const url::Url& page, std::optional<std::uint64_t> hand,
                         std::optional<std::string> project_root, bool keep,
                         std::function<void(Result<void>)> reply) {
  if (!permits_hand_open(page.href, hand)) return reply(fail(std::string(placing::kIslandChanged)));
  const auto admission = owned_by_primary(runtime_admission_, page, project_root);
  if (!admission) return reply(fail(std::string(play::kNotOwnedSaved)));
  // Any hand gives HandPlay; otherwise keep picks KeepPlay over Play. For example, no hand and
  // keep true gives KeepPlay.
  const TransactionKind kind = hand ? TransactionKind::HandPlay : keep ? TransactionKind::KeepPlay : TransactionKind::Play;
  // From here `start` owns the reply. It either returns a new generation, or answers or joins an
  // earlier request itself, and then nothing more must be done here.
  const auto generation = navigation_.start(page, *admission, navigation::kTimeout, kind, hand.value_or(0), std::move(reply));
  if (!generation) return;  // joined a pending request, or answered
  // Fullscreen is retired only for non-hand opens, and only after a new transaction started, so a
  // joined or refused request leaves an existing fullscreen alone.
  if (!hand) retire_any_fullscreen(*this);
  // The placement answers the transaction by its generation rather than the reply directly, so the
  // reply comes only through the navigation transaction.
  const CompletionSlot slot([navigation = navigation_, generation = *generation](Result<void> placed) mutable {
    navigation.positioned(generation, std::move(placed));
  });
  FrameIntent intent;
  intent.purpose = hand ? FrameIntent::Purpose::HandPlay : FrameIntent::Purpose::Play;
  intent.hand = hand.value_or(0);
  intent.generation = *generation;
  intent.route = project_root.has_value();
  intent.keep = keep;
  // A Play placement carries no site request and resolves without the recent layout sizes.
  schedule_position(page, InitialPlacement{InitialPlacement::Play{}}, intent, slot);
}

void Surface::close_composition_play(std::string_view landing_url, bool restore,
                                     std::function<void(Result<void>)> reply) {
  const auto page = runtime::loopback(landing_url);
  // The landing page must belong to the current primary runtime. Its admission generation is taken
  // now and compared later, so a close that arrives after the primary changed does nothing.
  const auto admission =
      !page ? std::nullopt
            : runtime_admission_
                  .with([&](RuntimeAdmission& a) -> std::optional<std::uint64_t> {
                    const auto owner = a.owner(*page);
                    if (!owner || !owner->is_landing(*page) || !a.is_primary(*owner)) return std::nullopt;
                    return a.generation();
                  })
                  .value_or(std::nullopt);
  if (!admission) return reply(fail(std::string(play::kExpectedPreviewAddress)));
  // Always a close; `restore` decides whether the hidden frame goes back to a site page.
  hide_with_restoration(true, RestorationTarget{*page, *admission, restore}, std::move(reply));
}

void Surface::hide_with_restoration(bool close, std::optional<RestorationTarget> target,
                                    std::function<void(Result<void>)> reply) {
  // Both the main-thread task and the failed-post path below answer through this same slot.
  const CompletionSlot slot(std::move(reply));
  if (!App::post([self = shared_from_this(), close, target = std::move(target), slot] {
        self->hide_on_main(close, target, slot);
      })) {
    // The task will never run once the loop has ended, so the slot is answered here with
    // kLoopEnded.
    complete(slot, fail(std::string(shell::kLoopEnded)));
  }
}

void Surface::hide_on_main(bool close, const std::optional<RestorationTarget>& target, const CompletionSlot& slot) {
  // A frame leased to the drawing stage for the native Pan hand is the stage's to hide.
  if (hand_binding().answer != inspection::HandAnswer::NoPanLease) return complete(slot, {});
  // A restoring close is answered with success and does nothing when the primary or its admission
  // generation changed since the request was accepted.
  if (target) {
    const bool current = runtime_admission_
                             .with([&](RuntimeAdmission& a) {
                               const auto owner = a.owner(target->page);
                               return owner && a.is_primary(*owner) && a.generation() == target->admission;
                             })
                             .value_or(false);
    if (!current) return complete(slot, {});
  }
  // A plain hide leaves a fullscreen-owned frame as it is. A close first retires the fullscreen
  // and then goes on.
  if (fullscreen_owns_frame()) {
    if (!close) return complete(slot, {});
    retire_any_fullscreen(*this);
  }
  hide_epoch_.fetch_add(1, std::memory_order_relaxed);
  if (close) navigation_.close();
  cutouts_.with([](Cutouts& c) { (void)c.invalidate(); });  // the hide below takes the hole away
  selections_.clear_all();

  struct Taken {
    std::shared_ptr<Webview> webview;
    std::optional<play_scroll::Closed> closed;
    std::optional<url::Url> restoration;
  };
  // The admission lock is taken first and the live lock inside it, the same order navigate_hidden
  // uses. Both are held while the frame's state is checked and taken.
  const auto taken = runtime_admission_
                         .with([&](RuntimeAdmission& a) {
                           return live_
                               .with([&](std::optional<Live>& l) -> std::optional<Taken> {
                                 if (!l || !l->webview) return std::nullopt;
                                 // For a restoration, the live frame must still show the target's
                                 // landing runtime at the recorded admission generation. Otherwise
                                 // nothing is taken and the close succeeds quietly.
                                 if (target && (!l->runtime.is_landing(target->page) ||
                                                a.primary_generation(l->runtime) != target->admission)) {
                                   return std::nullopt;
                                 }
                                 Taken t{l->webview, std::nullopt, std::nullopt};
                                 // A close ends the scroll history and keeps the position only
                                 // when restoring. The returned ticket lets a late scroll read be
                                 // dropped.
                                 if (close) t.closed = l->history.close(target && target->restore);
                                 // A return target exists only for a generated island. It is the
                                 // last committed page if that is one of the runtime's site
                                 // documents; otherwise it is the landing page.
                                 if (target && target->restore && l->generated_island) {
                                   const bool site = l->committed_site && l->runtime.is_site_document(*l->committed_site);
                                   t.restoration = site ? *l->committed_site : target->page;
                                 }
                                 // Play mode and the island flag are cleared only on a close, and
                                 // while the lock is still held.
                                 if (close) {
                                   l->play_mode = false;
                                   l->generated_island = false;
                                 }
                                 return t;
                               })
                               .value_or(std::nullopt);
                         })
                         .value_or(std::nullopt);
  if (!taken) return complete(slot, {});  // no frame (or one out of date): nothing to hide

  std::optional<std::uint64_t> generation;
  if (taken->restoration) {
    // The close is answered when the site page has loaded in the hidden frame.
    generation = navigation_.start(*taken->restoration, target->admission, navigation::kTimeout,
                                   TransactionKind::Restoration, 0, [slot](Result<void> r) { complete(slot, std::move(r)); });
    // Refused (a Play is loading) or joined: the answer is on its way and the frame stays shown.
    if (!generation) return;
    // A failure to arm is settled through positioned, so the transaction, not the slot directly,
    // gives the answer.
    if (auto armed = navigation_.arm(*generation, taken->webview->label()); !armed) {
      return navigation_.positioned(*generation, fail(std::move(armed.error())));
    }
  }
  // The webview work runs in a later main-thread task, after the admission and live locks above
  // are released.
  const bool posted = App::post([self = shared_from_this(), t = *taken, slot, generation, target] {
    // The closed page's scroll is read only when the history handed back a ticket.
    if (t.closed) self->remember_play_scroll(t.webview, *t.closed);
    // Without a restoration the frame is hidden and the close is answered at once. With one,
    // navigate_hidden's result settles the transaction.
    if (!generation) {
      qm_hide_frame(t.webview->id());
      return complete(slot, {});
    }
    self->navigation_.positioned(*generation,
                                 self->navigate_hidden(*generation, target->admission, t.webview, *t.restoration));
  });
  if (posted) return;
  // A failed post fails a started restoration through its transaction; otherwise it answers the
  // slot directly. Both use kLoopEnded.
  if (generation) return navigation_.positioned(*generation, fail(std::string(shell::kLoopEnded)));
  complete(slot, fail(std::string(shell::kLoopEnded)));
}

Result<void> Surface::navigate_hidden(std::uint64_t generation, std::uint64_t admission,
                                      const std::shared_ptr<Webview>& webview, const url::Url& page) {
  // The admission stays locked throughout, so that the page cannot change hands meanwhile.
  auto result = runtime_admission_.with([&](RuntimeAdmission& a) -> Result<void> {
    const auto owner = a.owner(page);
    // Everything must still hold: the page is a site document of its owner, that owner is primary,
    // and the generation is the one recorded with the request.
    if (!owner || !owner->is_site_document(page) || !a.is_primary(*owner) || a.generation() != admission) {
      return fail(std::string(play::kPreviewChanged));
    }
    // The transaction must still be current for this generation and admission. If not, its failure
    // is passed on unchanged.
    if (auto current = navigation_.current(generation, true, admission); !current) return current;
    auto moved = live_.with([&](std::optional<Live>& l) -> Result<void> {
      // This must still be the same webview by label and the same runtime, with Play mode already
      // turned off by the close.
      if (!l || !l->webview || l->play_mode || l->runtime != *owner || l->webview->label() != webview->label()) {
        return fail(std::string(play::kAnotherPreview));
      }
      qm_hide_frame(webview->id());
      l->stage_document->with([](StageDocument& d) { d.start(); });
      if (!webview->navigate(page.href)) return fail(std::string(QM_WEBVIEW_GONE));
      // The location changes only after navigate accepted the URL.
      l->location = page;
      return {};
    });
    // A poisoned live lock, like a poisoned admission lock below, ends in kPoisonedLock.
    if (!moved) return fail(kPoisonedLock);
    return std::move(*moved);
  });
  if (!result) return fail(kPoisonedLock);
  return std::move(*result);
}

}  // namespace qm::frame
