// Placing the live frame: the site placement host-calls on the reader thread, the hop to the main
// thread with the content-rule configuration for a new webview, the decision to reuse or replace the
// frame, and the native placement, which checks once more that nothing changed meanwhile. Every
// request is answered exactly once through its completion slot.
#include <string>
#include <utility>
#include <variant>

#include "frame/surface.h"
#include "qm/frame.h"
#include "qm/webview.h"
#include "shell/app.h"

namespace qm::frame {

using shell::App;
using shell::kLoopEnded;
using Purpose = FrameIntent::Purpose;

namespace {

// Returns a pointer into `initial`'s Site alternative, or null for Play; the pointer is valid only
// while `initial` stays in place and is not moved.
const placement::Request* site_request(const InitialPlacement& initial) {
  const auto* site = std::get_if<InitialPlacement::Site>(&initial.kind);
  return site ? &site->request : nullptr;
}

// A request without inline crop and with a non-zero size: the only kind a Client preview may be,
// and the only kind whose placement may restore a Play scroll.
bool plain_request(const placement::Request* request) {
  // Null means no request at all, so Play placements and absent requests are never plain.
  return request && !request->inline_crop && request->width != 0 && request->height != 0;
}

bool is_play(const InitialPlacement& initial) { return std::holds_alternative<InitialPlacement::Play>(initial.kind); }

// True only when the hand binding reports no Pan lease; any other answer means the native Pan hand
// may hold the frame.
bool pan_free(Surface& surface) { return surface.hand_binding().answer == inspection::HandAnswer::NoPanLease; }

// Only HandPlay intents carry a hand; every other purpose passes nullopt to `permits_hand_open`.
std::optional<std::uint64_t> hand_of(const FrameIntent& intent) {
  if (intent.purpose == Purpose::HandPlay) return intent.hand;
  return std::nullopt;
}

void fail_with(const CompletionSlot& slot, std::string_view text) { complete(slot, fail(std::string(text))); }

}  // namespace

// What the main-thread placement work needs from `place_prepared`.
struct Surface::Gathered {
  // The webview and label come from the reuse-or-replace step under the `live_` and `lease_`
  // locks; owner, url, initial, intent, surface and slot are filled in after those locks are
  // released.
  std::shared_ptr<Webview> webview;
  std::string label;
  Runtime owner;
  url::Url url;
  InitialPlacement initial;
  FrameIntent intent;
  // Set only when no lease existed at decision time; `place_on_main` then resolves the placement
  // again at the current layout size instead of using `early`.
  std::optional<InitialPlacement> remembered;
  // The placement computed under the locks, used as-is unless `remembered` is set.
  Placement early;
  // When true the frame is placed with `qm_place_frame_hidden`, and no Play scroll is restored.
  bool hidden = false;
  // The committed generation of a kept document; when set, no navigation was issued, and
  // `place_on_main` refuses the placement if that generation has changed.
  std::optional<std::uint64_t> retained;
  std::shared_ptr<Surface> surface;
  CompletionSlot slot;
};

// --- the host-calls (reader thread) ---

void Surface::place(PlaceForm form, const json::Array& args, std::function<void(Result<void>)> reply) {
  // Every return path below either answers this slot or hands it on, so the reply is made once.
  const CompletionSlot slot(std::move(reply));
  const bool client = form == PlaceForm::ClientPreview;
  // A Client preview puts the project root first, so the url and the request sit one argument
  // later: url at index 1, request at 2.
  const std::size_t at = client ? 1 : 0;
  auto url = runtime::loopback(args[at].get_string());
  if (!url) return fail_with(slot, placing::kNotOwnedUrl);
  // Reading can fail, or succeed with no request; for a site form an absent request leaves the
  // placement in Play.
  auto request = placement::read(args[at + 1]);
  if (!request) return complete(slot, fail(std::move(request.error())));

  InitialPlacement initial{InitialPlacement::Play{}};
  if (!client) {
    if (*request) initial.kind = InitialPlacement::Site{std::move(**request)};
  } else {
    const std::string_view root = args[0].get_string();
    // The stamp is the admission generation, taken only when the primary runtime has this project
    // root and the url is its landing page; a failed lock also yields no stamp.
    const auto stamp = runtime_admission_
                           .with([&](RuntimeAdmission& a) -> std::optional<std::uint64_t> {
                             const auto& primary = a.primary();
                             if (!primary || primary->project_root != root || !primary->is_landing(*url)) return std::nullopt;
                             return a.generation();
                           })
                           .value_or(std::nullopt);
    // A Client preview needs both an owner stamp and a plain request (no inline crop, non-zero
    // size), or it is refused as not the owner.
    if (!stamp || !plain_request(request->has_value() ? &**request : nullptr)) {
      return fail_with(slot, placing::kClientNotOwner);
    }
    (*request)->client = *stamp;
    initial.kind = InitialPlacement::Site{std::move(**request)};
  }
  schedule_position(std::move(*url), std::move(initial), FrameIntent{}, slot);
}

// --- the hop to the main thread ---

void Surface::schedule_position(url::Url url, InitialPlacement initial, FrameIntent intent, CompletionSlot slot) {
  // Holding `self` keeps the Surface alive until the posted task runs.
  auto self = shared_from_this();
  const bool posted = App::post([self, url = std::move(url), initial = std::move(initial), intent, slot]() mutable {
    self->position_on_main(std::move(url), std::move(initial), intent, std::move(slot));
  });
  // When the main loop no longer accepts work, the request is answered here with `kLoopEnded`.
  if (!posted) fail_with(slot, kLoopEnded);
}

void Surface::position_on_main(url::Url url, InitialPlacement initial, FrameIntent intent, CompletionSlot slot) {
  auto self = shared_from_this();
  // A site placement never moves a frame that fullscreen or the native Pan hand owns.
  if (intent.purpose == Purpose::Site && (fullscreen_owns_frame() || !pan_free(*this))) return complete(slot, {});

  // Runtime and admission generation seen at check time; `fresh` is true when the live frame
  // cannot be reused and a new webview is needed.
  struct Owner {
    Runtime runtime;
    std::uint64_t generation = 0;
    bool fresh = false;
  };
  // `found` is empty when the url has no owner, the owner is not primary, or a lock failed; with a
  // value, `fresh` false means the current frame can be reused.
  const auto found = runtime_admission_
                         .with([&](RuntimeAdmission& a) -> std::optional<Owner> {
                           auto owner = a.owner(url);
                           if (!owner || !a.is_primary(*owner)) return std::nullopt;
                           const auto fresh = live_.with([&](std::optional<Live>& l) {
                             return !l || !l->can_reuse(*owner, url, intent);
                           });
                           if (!fresh) return std::nullopt;
                           return Owner{std::move(*owner), a.generation(), *fresh};
                         })
                         .value_or(std::nullopt);
  // Only a new frame for the primary owner waits for the content-rule configuration; reuse and all
  // other cases go straight to `place_prepared` with none.
  if (!found || !found->fresh) {
    return place_prepared(self, std::move(url), std::move(initial), std::nullopt, intent, std::move(slot));
  }

  // Whether the placement would resolve now: a hide that overtakes it then ends it with success.
  bool resolvable = false;
  const auto* request = site_request(initial);
  // The check runs only for site intents with a plain request and no held lease; other placements
  // count as unresolvable, so a hide that overtakes them fails them.
  if (intent.purpose == Purpose::Site && plain_request(request) && !inspection::held(lease_)) {
    const auto size = resize::layout_size(layout_probe());
    if (size) {
      resolvable = resize_bounds_
                       ->with([&](ResizeBounds& b) {
                         return b.resolve_site(initial, Clock::now(), size->width, size->height).has_value();
                       })
                       .value_or(false);
    }
  }
  // The hide epoch is captured before the asynchronous prepare; a different value afterwards means
  // a hide arrived meanwhile.
  const std::uint64_t epoch = hide_epoch();
  const std::string page = url.href;
  annotation_policy::prepare(
      page, [self, url = std::move(url), initial = std::move(initial), intent, slot, owner = found->runtime,
             generation = found->generation, epoch,
             resolvable](std::optional<annotation_policy::Configuration> configuration) mutable {
        // After the configuration arrives, the owner must still be primary at the same admission
        // generation, or the placement fails as runtime changed.
        const bool unchanged = self->runtime_admission_
                                   .with([&](RuntimeAdmission& a) {
                                     return a.is_primary(owner) && a.generation() == generation;
                                   })
                                   .value_or(false);
        if (!unchanged) return fail_with(slot, placing::kRuntimeChanged);
        // A routed non-site intent is placed even when a hide came in between.
        const bool routed = intent.purpose != Purpose::Site && intent.route;
        if (self->hide_epoch() == epoch || routed) {
          return place_prepared(self, std::move(url), std::move(initial), std::move(configuration), intent,
                                std::move(slot));
        }
        // A hide came in between: the placement is not applied.
        if (resolvable) return complete(slot, {});
        fail_with(slot, placing::kRuntimeChanged);
      });
}

// --- placing the live frame (main thread) ---

void Surface::place_prepared(const std::shared_ptr<Surface>& surface, url::Url url, InitialPlacement initial,
                             std::optional<annotation_policy::Configuration> configuration, FrameIntent intent,
                             CompletionSlot slot) {
  Surface& s = *surface;
  const auto hand = hand_of(intent);
  // The fullscreen and Pan checks run again, because state may have changed since the hop to the
  // main thread.
  if (intent.purpose == Purpose::Site) {
    // Silently dropped while a preview fullscreen exists or a native Pan lease holds the frame.
    if (s.fullscreen_owns_frame() || !pan_free(s)) return complete(slot, {});
  } else if (!s.permits_hand_open(url.href, hand)) {
    return fail_with(slot, placing::kIslandChanged);
  }
  // Stale frames are retired before any lock is taken.
  s.retire_stale();

  // The owner, under the admission.
  const auto* request = site_request(initial);
  struct Owned {
    Runtime owner;
    std::uint64_t admission = 0;
  };
  // The outer optional reports the lock, the inner Result the decision; a poisoned lock and a
  // refusal are answered differently below.
  const auto owned = s.runtime_admission_.with([&](RuntimeAdmission& a) -> Result<Owned> {
    auto owner = a.owner(url);
    if (!owner) return fail(std::string(placing::kProjectNotOwner));
    // A client stamp must still equal the owner's primary generation and the url must still be its
    // landing page; e.g. a stamp of 4 fails once the primary is at generation 5.
    if (request && request->client) {
      const auto generation = a.primary_generation(*owner);
      if (!generation || *generation != *request->client || !owner->is_landing(url)) {
        return fail(std::string(placing::kClientChanged));
      }
    }
    // Non-site intents also need their navigation generation to be the current one for this
    // admission.
    if (intent.purpose != Purpose::Site) {
      if (auto current = s.navigation_.current(intent.generation, a.is_primary(*owner), a.generation()); !current) {
        return fail(std::move(current.error()));
      }
    }
    return Owned{std::move(*owner), a.generation()};
  });
  if (!owned) return fail_with(slot, kPoisonedLock);
  if (!*owned) return complete(slot, fail(std::move(owned->error())));
  const Runtime& owner = (*owned)->owner;

  // Reuse or replace the frame, then gather the main-thread work; `live` and `lease` stay locked.
  std::optional<Live> replaced;
  // `live_` is locked here with `lease_` nested inside it, so both stay locked while the frame is
  // reused, navigated or created.
  const auto decided = s.live_.with([&](std::optional<Live>& live) -> Result<Gathered> {
    // A frame that cannot be reused is moved out; its selections are cleared and its navigation
    // fence detached now, while detaching the frame itself waits until the locks are released.
    if (live && !live->can_reuse(owner, url, intent)) {
      replaced = std::move(live);
      live.reset();
      s.selections_.clear_view(replaced->webview ? replaced->webview->label() : std::string());
      if (replaced->webview) s.navigation_.detach(replaced->webview->label());
    }
    // A Play initial forces Play mode; otherwise the reused frame's mode carries over, and a
    // replaced or absent frame starts outside Play.
    const bool play_mode = is_play(initial) ? true : (live ? live->play_mode : false);

    const auto size = resize::layout_size(s.layout_probe());
    if (!size) return fail(size.error());

    auto leased = s.lease_.with([&](std::optional<inspection::Lease>& lease) -> Result<Gathered> {
      Gathered g;
      // The early placement.
      Result<Placement> early = fail(std::string(placement::kLayoutUnavailable));
      // Play under a lease uses a fixed placement: the header height for y, the lease's width and
      // the leased Play viewport height.
      if (is_play(initial) && lease) {
        early = Placement{0.0, placement::kHeaderHeight, 1.0, 1.0, lease->width, placing::kLeasedPlayViewportHeight,
                          1.0, 0.0, 0.0};
      } else if (!play_mode && !lease) {
        auto resolved = s.resize_bounds_->with(
            [&](ResizeBounds& b) { return b.resolve_site(initial, Clock::now(), size->width, size->height); });
        early = resolved ? std::move(*resolved)
                         : placement::resolve(request ? std::optional(*request) : std::nullopt, play_mode, size->width,
                                              size->height);
      } else {
        early = placement::resolve(request ? std::optional(*request) : std::nullopt, play_mode, size->width,
                                   size->height);
      }
      if (!early) return fail(std::move(early.error()));
      g.early = *early;
      // Play under a lease is always placed hidden; non-site intents are hidden when routed or
      // kept; site intents stay visible.
      if (is_play(initial) && lease) {
        g.hidden = true;
      } else if (intent.purpose != Purpose::Site) {
        g.hidden = intent.route || intent.keep;
      }
      if (!lease) g.remembered = initial;

      const bool plain_play = intent.purpose == Purpose::Play && !intent.route;
      if (!live) {
        // A new frame, out of sight until its first native placement.
        const bool generated = intent.purpose != Purpose::Site && owner.is_generated_island(url);
        std::optional<url::Url> open_page;
        // Only a plain Play of a site document seeds the scroll history with its page.
        if (plain_play && owner.is_site_document(url)) open_page = url;
        const std::string label = s.next_preview_label();
        if (intent.purpose != Purpose::Site) {
          // The navigation fence is armed with the new label before the webview exists, so a
          // failure here creates nothing.
          if (auto armed = s.navigation_.arm(intent.generation, label); !armed) return fail(std::move(armed.error()));
        }
        Live fresh;
        fresh.runtime = owner;
        fresh.location = url;
        fresh.history = play_scroll::History(std::move(open_page));
        fresh.play_mode = play_mode;
        fresh.generated_island = generated;
        // Records whether the content-rule configuration arrived.
        fresh.prepared = configuration.has_value();
        const std::weak_ptr<Surface> weak = surface;
        auto builder = isolated_frame(label, url, live_navigation_policy(weak, label, owner));
        builder.hooks.page_load = live_page_load(weak, label, owner, fresh.stage_document);
        // The frame starts out of sight; `place_on_main` gives it its first real bounds.
        builder.wanted.bounds = placing::kOutOfSight;
        builder.wanted.configuration = configuration ? configuration->get() : nullptr;
        const auto window = s.app_->window(s.window_label_);
        if (!window) return fail(std::string(QM_WEBVIEW_NO_WINDOW));
        auto created = s.app_->create_webview(*window, builder.wanted, std::move(builder.hooks));
        if (!created) return fail(std::move(created.error()));
        fresh.webview = std::move(*created);
        live = std::move(fresh);
      } else {
        // Clears selections and restarts the stage document before navigating; `location` changes
        // only when the navigation call succeeds.
        const auto navigate = [&]() -> Result<void> {
          s.selections_.clear_view(live->webview->label());
          live->stage_document->with([](StageDocument& d) { d.start(); });
          if (!live->webview->navigate(url.href)) return fail(std::string(QM_WEBVIEW_GONE));
          live->location = url;
          return {};
        };
        if (intent.purpose == Purpose::Site) {
          // A site request on a frame in Play keeps the frame's page.
          if (!(request && live->play_mode) && live->location.href != url.href) {
            if (auto moved = navigate(); !moved) return fail(std::move(moved.error()));
          }
          // A site placement in Play clears the generated-island flag and opens the history with
          // no page.
          if (is_play(initial)) {
            live->generated_island = false;
            live->history.open(std::nullopt);
          }
        } else {
          const bool generated = owner.is_generated_island(url);
          std::optional<url::Url> open_page;
          if (plain_play && owner.is_site_document(url)) open_page = url;
          if (auto armed = s.navigation_.arm(intent.generation, live->webview->label()); !armed) {
            return fail(std::move(armed.error()));
          }
          // Keep reuses the committed document of a site page when the frame is not in Play; when
          // a generation is found the navigation is skipped.
          if (intent.keep && !live->play_mode && owner.is_site_document(url)) g.retained = live->committed_generation(url);
          if (!g.retained) {
            if (auto moved = navigate(); !moved) return fail(std::move(moved.error()));
          }
          live->generated_island = generated;
          live->history.open(std::move(open_page));
        }
        live->play_mode = play_mode;
      }
      g.webview = live->webview;
      g.label = live->webview->label();
      return g;
    });
    // Only a poisoned `lease_` lock ends here.
    if (!leased) return fail(std::string(kPoisonedLock));
    return std::move(*leased);
  });
  // The old frame goes after the locks are released.
  if (replaced) detach(std::move(*replaced));
  if (!decided) return fail_with(slot, kPoisonedLock);
  if (!*decided) return complete(slot, fail(std::move(decided->error())));

  Gathered g = std::move(**decided);
  g.owner = owner;
  g.url = std::move(url);
  g.initial = std::move(initial);
  g.intent = intent;
  g.surface = surface;
  g.slot = slot;
  // The placement goes back through the main loop; `place_on_main` repeats every check, since
  // state can change before it runs.
  if (!App::post([g = std::move(g)] { place_on_main(g); })) fail_with(slot, kLoopEnded);
}

void Surface::place_on_main(const Gathered& g) {
  Surface& s = *g.surface;
  const CompletionSlot& slot = g.slot;
  const auto hand = hand_of(g.intent);
  if (g.intent.purpose == Purpose::Site && (s.fullscreen_owns_frame() || !pan_free(s))) return complete(slot, {});

  const auto* request = site_request(g.initial);
  // The owner must still be admitted; a client stamp must still match the primary's generation and
  // landing page; non-site intents must still hold the current navigation generation.
  const bool valid = s.runtime_admission_
                         .with([&](RuntimeAdmission& a) {
                           if (!a.contains(g.owner)) return false;
                           if (request && request->client &&
                               (!a.is_primary(g.owner) || a.generation() != *request->client ||
                                !g.owner.is_landing(g.url))) {
                             return false;
                           }
                           if (g.intent.purpose != Purpose::Site &&
                               !s.navigation_.current(g.intent.generation, a.is_primary(g.owner), a.generation())) {
                             return false;
                           }
                           return true;
                         })
                         .value_or(false);
  // The live frame must still be the one gathered (same label), any retained generation unchanged,
  // and a remembered placement's Play mode equal to the frame's.
  const bool fitting = s.live_
                           .with([&](std::optional<Live>& l) {
                             if (!l || !l->webview || l->webview->label() != g.label) return false;
                             if (g.retained && l->committed_generation(g.url) != g.retained) return false;
                             if (!g.remembered) return true;
                             return is_play(*g.remembered) == l->play_mode;
                           })
                           .value_or(false);
  if (!valid || !fitting) return fail_with(slot, placing::kMovedOutside);
  if (g.intent.purpose != Purpose::Site && !s.permits_hand_open(g.url.href, hand)) {
    return fail_with(slot, placing::kMovedOutside);
  }

  Placement placed = g.early;
  // A remembered placement requires the lease to still be absent, and is then resolved against the
  // shell's current layout size.
  if (g.remembered) {
    if (!s.lease_.with([](std::optional<inspection::Lease>& lease) { return !lease; }).value_or(false)) {
      return fail_with(slot, placing::kMovedOutside);
    }
    double width = 0.0;
    double height = 0.0;
    if (!qm_shell_layout_size(s.window_, &width, &height)) return fail_with(slot, placement::kLayoutUnavailable);
    auto resolved = g.remembered->resolve(*s.resize_bounds_, Clock::now(), width, height);
    if (!resolved) return complete(slot, fail(std::move(resolved.error())));
    placed = *resolved;
  }

  // While a board preview owns the surface, the frame is placed hidden.
  const bool board = s.board_preview_owns_surface();
  const qm_placement native{placed.x,     placed.y,     placed.width,    placed.height,   placed.viewport_width,
                            placed.viewport_height, placed.scale, placed.offset_x, placed.offset_y};
  const bool shown = g.hidden || board ? qm_place_frame_hidden(g.webview->id(), native)
                                       : qm_place_frame(g.webview->id(), native);
  if (!shown) return fail_with(slot, placing::kMovedOutside);
  // For a kept document the fence is told that the retained page stands as the navigation, since
  // no navigation was issued.
  if (g.intent.purpose != Purpose::Site && g.retained) {
    if (auto kept = s.navigation_.retained(g.intent.generation, g.label, g.url); !kept) {
      return complete(slot, fail(std::move(kept.error())));
    }
  }
  // A Play scroll is restored only for visible, plain site placements, using the placed viewport
  // width.
  if (g.intent.purpose == Purpose::Site && !g.hidden && !board && plain_request(request)) {
    s.restore_play_scroll(g.webview, placed.viewport_width);
  }
  complete(slot, {});
}

}  // namespace qm::frame
