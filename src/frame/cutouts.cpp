/*
 * Handles the shell's diagnostic card cut-out request and every clearing of the card's hole. A
 * request is read and checked, its owner is taken from the live frame and the runtime admission,
 * and the Cutouts record is updated under its own lock, which moves the revision on. The native
 * step is then posted to the main loop. There it runs only if the same frame and admission
 * generation still own the card and no later change has moved the revision. Each clearing path
 * empties the record first and posts a native clear, which a card recorded since for the same
 * frame cancels.
 */
#include "frame/cutouts.h"

#include <cmath>
#include <memory>
#include <utility>

#include "broker/emit.h"
#include "contract/validation.h"
#include "frame/surface.h"
#include "qm/frame.h"
#include "shell/app.h"
#include "shell/main_window.h"

namespace qm::frame {

using contract::frame::HostRect;
using shell::App;

namespace diagnostic_cutout {

// A wrong shape or a non-string first argument gives kInvalidPlacement before the identifier is
// checked; only then are the bounds checked. Example: a 400 × 120 card within the coordinate limit
// passes, while a width of 0.5 or 429 gives kInvalidBounds.
Result<Request> Request::read(const json::Array& args) {
  if (args.size() != 2 || !args[0].is_string()) return fail(std::string(kInvalidPlacement));
  Request request;
  request.card = std::string(args[0].get_string());
  if (!contract::validation::identifier(request.card)) return fail(std::string(kInvalidIdentifier));
  // A null second argument is a removal request: no bounds, so nothing more is checked.
  if (args[1].is_null()) return request;
  const auto rect = HostRect::deserialize(args[1]);
  // Every comparison is false for NaN, so NaN is refused with the rest.
  const bool valid = rect && std::abs(rect->x) <= contract::frame::kCoordinateLimit &&
                     std::abs(rect->y) <= contract::frame::kCoordinateLimit && rect->width >= 1.0 &&
                     rect->width <= kMaxWidth && rect->height >= 1.0 && rect->height <= kMaxHeight;
  if (!valid) return fail(std::string(kInvalidBounds));
  request.bounds = *rect;
  return request;
}

// Example: in a 1200 × 800 layout, a card at x 400, y 700, 400 × 80 has a gap of 800 − 700 − 80 =
// 20 ≤ 28 and a centre of 600 against 600, so it fits. At x 405 its centre is 605, 5 > 2 away, and
// it is refused.
bool fits_layout(const HostRect& card, double width, double height) {
  const double gap = height - card.y - card.height;
  return card.x >= 0.0 && card.y >= 0.0 && card.x + card.width <= width && gap >= 0.0 && gap <= kMaxBottomGap &&
         std::abs(card.x + card.width / 2.0 - width / 2.0) <= kCentreSlack;
}

bool apply(qm_webview webview, const std::optional<HostRect>& card) {
  // Without a card the all-zero rectangle is sent, which is how a clearing reaches the frame
  // layer.
  const qm_rect rect = card ? qm_rect{card->x, card->y, card->width, card->height} : qm_rect{0, 0, 0, 0};
  return qm_frame_toast_cutout(webview, rect);
}

}  // namespace diagnostic_cutout

// Bounds take over the record even from another frame or another card id.
Cutouts::Submitted Cutouts::submit(std::string_view owner, const diagnostic_cutout::Request& request) {
  if (request.bounds) {
    ++revision;
    active = Active{std::string(owner), request.card};
    return {true, revision};
  }
  // A removal that names another owner or another card leaves the record and the revision as they
  // are. A late removal therefore cannot erase a newer card.
  if (!active || active->owner != owner || active->card != request.card) return {false, revision};
  ++revision;
  active.reset();
  return {true, revision};
}

// The revision moves on even when there was no card, so any apply step queued before now finds
// itself superseded.
std::optional<std::string> Cutouts::invalidate() {
  ++revision;
  std::optional<std::string> carrier;
  if (active) carrier = std::move(active->owner);
  active.reset();
  return carrier;
}

std::optional<std::uint64_t> Cutouts::clear_for(std::string_view owner) {
  // When the card belongs to another frame, nothing changes, not even the revision.
  if (!active || active->owner != owner) return std::nullopt;
  (void)invalidate();
  return revision;
}

bool FrameOwner::same(const FrameOwner& other) const {
  // The label alone is not enough: a reloaded frame with the same label but a new admission
  // generation is a different owner.
  return webview && other.webview && webview->label() == other.webview->label() && generation == other.generation;
}

// None when fullscreen owns the frame, an inspection lease is held, there is no live webview, Play
// mode is on, or the live runtime has no primary generation.
std::optional<FrameOwner> Surface::diagnostic_owner() {
  // One lock at a time, in this order: fullscreen, lease, live frame, admission.
  if (fullscreen_owns_frame()) return std::nullopt;
  if (inspection::held(lease_)) return std::nullopt;
  struct Copy {
    std::shared_ptr<Webview> webview;
    Runtime runtime;
  };
  const auto copied = live_.with([](std::optional<Live>& l) -> std::optional<Copy> {
    if (!l || !l->webview || l->play_mode) return std::nullopt;
    return Copy{l->webview, l->runtime};
  });
  // An empty outer result from the lock and an empty copy both end here with no owner.
  if (!copied || !*copied) return std::nullopt;
  const auto generation =
      runtime_admission_.with([&](RuntimeAdmission& a) { return a.primary_generation((*copied)->runtime); });
  if (!generation || !*generation) return std::nullopt;
  return FrameOwner{(*copied)->webview, **generation};
}

bool Surface::latest_cutout(std::uint64_t revision) {
  // A lock that gives no answer counts as outdated.
  return cutouts_.with([&](Cutouts& c) { return c.revision == revision; }).value_or(false);
}

// A returned string is an error for the whole request. None means the slot is answered, either now
// with false or later by the posted step.
std::optional<std::string> Surface::diagnostic_cutout_on_main(const json::Array& args, JsonCompletionSlot slot) {
  auto request = diagnostic_cutout::Request::read(args);
  if (!request) return std::move(request.error());
  const auto owner = diagnostic_owner();
  // No eligible frame is an answer of false, not an error.
  if (!owner) {
    inspection::complete(slot, json::Value(false));
    return std::nullopt;
  }
  const auto submitted = cutouts_.with([&](Cutouts& c) { return c.submit(owner->webview->label(), *request); });
  // Only a failed lock on the record gives kUnavailable.
  if (!submitted) return std::string(diagnostic_cutout::kUnavailable);
  // A removal that did not match anything answers false and queues no native work.
  if (!submitted->changed) {
    inspection::complete(slot, json::Value(false));
    return std::nullopt;
  }
  // The native step is posted together with the revision it was recorded under, so a later submit
  // or invalidate turns it into a no-op.
  const bool posted = App::post([surface = shared_from_this(), request = std::move(*request), owner = *owner, slot,
                                 revision = submitted->revision] {
    const auto now = surface->diagnostic_owner();
    if (!now || !now->same(owner) || !surface->latest_cutout(revision)) {
      return inspection::complete(slot, json::Value(false));  // superseded: nothing is touched
    }
    const qm_webview view = owner.webview->id();
    // A removal clears the hole without reading the layout.
    if (!request.bounds) return inspection::complete(slot, json::Value(diagnostic_cutout::apply(view, std::nullopt)));
    double width = 0;
    double height = 0;
    // The layout size is read when the step runs, so the check uses the window as it is then.
    if (!qm_shell_layout_size(surface->window_, &width, &height) ||
        !diagnostic_cutout::fits_layout(*request.bounds, width, height)) {
      // A refused card never leaves an old hole behind.
      (void)diagnostic_cutout::apply(view, std::nullopt);
      return inspection::complete(slot, json::Value(false));
    }
    inspection::complete(slot, json::Value(diagnostic_cutout::apply(view, request.bounds)));
  });
  // If the main loop can no longer take work, the request fails with kLoopEnded.
  if (!posted) return std::string(shell::kLoopEnded);
  return std::nullopt;
}

void Surface::clear_diagnostic_for(std::string_view label) {
  // The native hole is cleared only when the record held this frame's card and a new revision came
  // back.
  const auto cleared = cutouts_.with([&](Cutouts& c) { return c.clear_for(label); });
  if (cleared && *cleared) clear_card_hole(label);
}

void Surface::clear_diagnostic_on_admission() {
  // Admission changes clear the card whoever carries it. The frame that carried it, if any, then
  // has its hole cleared.
  const auto carrier = cutouts_.with([](Cutouts& c) { return c.invalidate(); });
  if (carrier && *carrier) clear_card_hole(**carrier);
}

void Surface::clear_card_hole(std::string_view label) {
  const auto webview = live_.with([&](std::optional<Live>& l) -> std::shared_ptr<Webview> {
    if (!l || !l->webview || l->webview->label() != label) return nullptr;
    return l->webview;
  });
  // A frame that is no longer the live one is on its way out of the window with its hole.
  auto self = weak_from_this().lock();
  // Nothing is posted once the surface is being destroyed.
  if (!webview || !*webview || !self) return;
  // Later changes that empty the record again (another load, an admission change) bring no native
  // work of their own, so only a card put on record for this frame since then keeps its hole: that
  // card's own apply step, queued after this one, decides the hole.
  (void)App::post([surface = std::move(self), webview = *webview] {
    // If the lock gives no answer, the card counts as carried, so the hole is left alone rather
    // than cleared.
    const bool carried = surface->cutouts_
                             .with([&](Cutouts& c) { return c.active && c.active->owner == webview->label(); })
                             .value_or(true);
    if (!carried) (void)diagnostic_cutout::apply(webview->id(), std::nullopt);
  });
}

void Surface::clear_current_diagnostic() {
  // The label is copied out so that clear_diagnostic_for takes the record's lock without holding
  // live_.
  const auto label = live_.with([](std::optional<Live>& l) -> std::optional<std::string> {
    if (!l || !l->webview) return std::nullopt;
    return l->webview->label();
  });
  if (label && *label) clear_diagnostic_for(**label);
}

void Surface::diagnostic_document_ready(std::string_view label, std::uint64_t generation) {
  const auto owner = diagnostic_owner();
  // A ready report from an older document or generation, or from a frame that no longer owns the
  // card, is dropped.
  if (!owner || owner->webview->label() != label || owner->generation != generation) return;
  (void)broker::emit_shell(owner->webview->app().webview(shell::kShellWebviewLabel),
                           "frame:diagnostic-document-ready", json::Array{});
}

}  // namespace qm::frame
