// The stage mask on the leased page: who owns it, its installation through the stage probe
// ("mask-document", then "owned-mask"), its reinstallation after the page reloads, its retirement
// when the lease ends, the navigation fence that hides the frame while a navigation is pending, and
// the replay of the recorded pose once the mask is in place. Everything runs on the main thread.
//
// Every late answer is judged against the state as it is when the answer arrives (the lease, the
// owner, the mask lease, the groups, the document generation, the placement count); a stale one is
// dropped or refused and never moves the frame. Locks are taken one at a time, except the stage
// document's inside `set_pose`, which runs under the lease lock (lease, then stage document).
#include "frame/inspection/visibility.h"

#include <utility>

#include "broker/emit.h"
#include "frame/inspection/commands.h"
#include "frame/stage_navigation.h"
#include "frame/surface.h"
#include "qm/frame.h"
#include "shell/app.h"
#include "shell/main_window.h"

namespace qm::frame {

namespace inspection::visibility {

namespace {

std::atomic<std::uint64_t> g_next_mask_lease{1};

// The mask lease as the page reads it: a decimal text, compared there as a big integer.
json::Value lease_text(std::uint64_t lease) { return json::String(std::to_string(lease)); }

json::Array group_array(const std::vector<std::string>& groups) {
  json::Array a;
  for (const std::string& g : groups) a.emplace_back(json::String(g));
  return a;
}

}  // namespace

std::uint64_t next_mask_lease() { return g_next_mask_lease.fetch_add(1, std::memory_order_relaxed); }

bool Owner::matches_view(std::string_view view_label, const Runtime& view_runtime) const {
  return label == view_label && runtime == view_runtime;
}

bool Owner::admitted(Surface& surface) const {
  const auto admitted_here = surface.runtime_admission().with([&](RuntimeAdmission& a) {
    if (!a.root() || !a.contains(runtime) || runtime.project_root != *a.root() || a.generation() != admission) {
      return false;
    }
    const auto serving = a.owner(url);
    return serving && *serving == runtime && runtime.is_site_document(url);
  });
  if (!admitted_here || !*admitted_here) return false;
  const auto live = surface.live().with([&](std::optional<Live>& l) {
    return l && l->webview && l->play_mode && !l->generated_island && l->webview->label() == label &&
           l->runtime == runtime && l->location.href == url.href;
  });
  return live && *live;
}

bool Visibility::owns(std::string_view label, const Runtime& runtime, std::string_view url) const {
  return !mask || (mask->owner.matches_view(label, runtime) && mask->owner.url.href == url);
}

std::optional<PlacementStamp> set_pose(Visibility& visibility, const FrameTarget& target, const json::Value& pose) {
  if (visibility.mask && !visibility.owns(target.webview->label(), target.runtime, target.page_url)) {
    return std::nullopt;
  }
  visibility.pose = pose;
  ++visibility.count;
  if (pose.is_null() || !visibility.mask) return std::nullopt;
  const auto installed = visibility.mask->generation;
  const auto shown = target.document->with([&](StageDocument& d) { return d.generation_at(target.page_url); });
  if (!shown || !*shown || !installed || **shown != *installed) return std::nullopt;
  return PlacementStamp{visibility.mask->owner, target.document, *installed, visibility.count};
}

bool PlacementStamp::current(Surface& surface, std::string_view lease_id) const {
  if (!owner.admitted(surface)) return false;
  const auto same_document = document->with([&](StageDocument& d) { return d.records(owner.url.href, generation); });
  if (!same_document || !*same_document) return false;
  return surface.lease()
      .with([&](std::optional<Lease>& lease) {
        if (!lease || lease->id != lease_id || lease->visibility.count != count) return false;
        const auto& mask = lease->visibility.mask;
        return mask && mask->generation == generation && mask->owner == owner;
      })
      .value_or(false);
}

bool Install::current(Surface& surface, const SharedStageDocument& document, std::uint64_t generation) const {
  if (!owner.admitted(surface)) return false;
  const auto same_document = document->with([&](StageDocument& d) { return d.records(owner.url.href, generation); });
  if (!same_document || !*same_document) return false;
  return surface.lease()
      .with([&](std::optional<Lease>& lease) {
        if (!lease || lease->id != lease_id) return false;
        const auto& mask = lease->visibility.mask;
        return mask && mask->lease == mask_lease && mask->owner == owner && mask->groups == groups;
      })
      .value_or(false);
}

void navigation::resume(const Context& context) {
  const auto surface = context.surface.lock();
  if (!surface || !context.owner.admitted(*surface)) return;
  struct Found {
    bool installed = false;
    json::Value pose;
  };
  const auto found = surface->lease().with([&](std::optional<Lease>& lease) -> std::optional<Found> {
    if (!lease || lease->id != context.lease_id) return std::nullopt;
    const auto& mask = lease->visibility.mask;
    if (!mask || !(mask->owner == context.owner)) return std::nullopt;
    return Found{mask->generation.has_value(), lease->visibility.pose};
  });
  if (!found || !*found) return;
  if ((*found)->installed) return surface->replay_stage_pose(context.lease_id, (*found)->pose);
  // WebKitGTK reports a navigation's start before it commits, so the failed one has already been
  // counted as a new document and the mask as gone; the fence has just seen the leased page stay.
  // The frame takes that page back as its document, which installs the mask again and shows it.
  surface->stage_document_kept(context.owner.label, context.owner.url);
}

}  // namespace inspection::visibility

using namespace inspection;
using namespace inspection::visibility;

namespace {

std::optional<std::string> changed() { return std::string(kChanged); }

// The live frame's webview and stage document while its label is this one.
std::optional<std::pair<std::shared_ptr<Webview>, SharedStageDocument>> live_view(Surface& surface,
                                                                                  std::string_view label) {
  const auto found = surface.live().with(
      [&](std::optional<Live>& l) -> std::optional<std::pair<std::shared_ptr<Webview>, SharedStageDocument>> {
        if (!l || !l->webview || l->webview->label() != label) return std::nullopt;
        return std::pair(l->webview, l->stage_document);
      });
  return found ? *found : std::nullopt;
}

// Takes the mask out of the lease while it is still this installation's and was never installed.
void forget_unfenced(Surface& surface, const Install& install) {
  surface.lease().with([&](std::optional<Lease>& lease) {
    if (!lease || lease->id != install.lease_id) return;
    auto& mask = lease->visibility.mask;
    if (mask && !mask->generation && mask->lease == install.mask_lease && mask->owner == install.owner) mask.reset();
  });
}

}  // namespace

std::optional<std::string> Surface::set_stage_mask(std::string_view lease_id, const FrameTarget& target,
                                                   const json::Array& groups, const JsonCompletionSlot& slot) {
  const auto generation = runtime_admission_.with([&](RuntimeAdmission& a) -> std::optional<std::uint64_t> {
    if (!a.root() || !a.contains(target.runtime) || target.runtime.project_root != *a.root()) return std::nullopt;
    return a.generation();
  });
  if (!generation || !*generation) return changed();
  const auto url = url::parse(target.page_url);
  if (!url) return changed();
  Owner owner{target.webview->label(), target.runtime, *url, **generation};
  if (!owner.admitted(*this)) return changed();
  std::vector<std::string> ids;
  for (const json::Value& g : groups) ids.emplace_back(g.get_string());

  const auto stored = lease_.with([&](std::optional<Lease>& lease) -> std::optional<std::pair<bool, std::uint64_t>> {
    if (!lease || lease->id != lease_id) return std::nullopt;
    auto& v = lease->visibility;
    if (!v.owns(owner.label, owner.runtime, target.page_url)) return std::nullopt;
    const bool existed = v.mask.has_value();
    // An owner keeps its number for the life of the lease; a new owner takes the next one.
    const std::uint64_t number = existed ? v.mask->lease : next_mask_lease();
    v.mask = OwnedMask{std::nullopt, owner, ids, number};
    return std::pair(existed, number);
  });
  if (!stored || !*stored) return changed();
  const auto [existed, number] = **stored;
  Install install{std::string(lease_id), std::move(owner), std::move(ids), number};
  if (!existed) return arm_stage_navigation(std::move(install), target.webview, target.document, slot);
  // The page's sheet changes under a frame that must not show the old one meanwhile.
  if (auto failed = with_frame(target.webview, [](qm_webview view) { qm_hide_frame(view); })) return failed;
  return install_stage_mask(std::move(install), target.webview, target.document, slot);
}

std::optional<std::string> Surface::arm_stage_navigation(Install install, const std::shared_ptr<Webview>& webview,
                                                         const SharedStageDocument& document,
                                                         const JsonCompletionSlot& slot) {
  if (install.lease_id.find('\0') != std::string::npos || install.owner.url.href.find('\0') != std::string::npos) {
    return changed();
  }
  inspection::visibility::navigation::Context context{install.owner, install.lease_id, weak_from_this()};
  return with_frame(webview, [self = weak_from_this(), install = std::move(install), context = std::move(context),
                              webview, document, slot](qm_webview view) {
    const bool armed = StageNavigation::arm(view, context.lease_id, context.owner.url.href,
                                            [context] { inspection::visibility::navigation::resume(context); });
    const auto surface = self.lock();
    if (!armed) {
      // The owner goes with the refusal: kept, it would make the next "frame:stage-objects" install
      // the mask and show the frame with nothing fencing its navigations.
      if (surface) forget_unfenced(*surface, install);
      return complete(slot, fail(std::string(kCannotFence)));
    }
    qm_hide_frame(view);
    if (!surface) return complete(slot, fail(std::string(kChanged)));
    if (auto refused = surface->install_stage_mask(install, webview, document, slot)) {
      complete(slot, fail(std::move(*refused)));
    }
  });
}

std::optional<std::string> Surface::install_stage_mask(Install install, const std::shared_ptr<Webview>& webview,
                                                       const SharedStageDocument& document,
                                                       const JsonCompletionSlot& slot) {
  if (!install.owner.admitted(*this)) return changed();
  const auto shown = document->with([&](StageDocument& d) { return d.generation_at(install.owner.url.href); });
  if (!shown || !*shown) {
    // The page is still loading: the finished load installs the mask.
    complete(slot, json::Value(true));
    return std::nullopt;
  }
  const std::uint64_t generation = **shown;
  const std::string expected = install.owner.url.href;
  const JsonCompletionSlot asked([self = weak_from_this(), install, webview, document, generation,
                                  slot](Result<json::Value> uuid) {
    const auto surface = self.lock();
    if (!uuid) return complete(slot, std::move(uuid));
    if (!surface) return complete(slot, fail(std::string(kChanged)));
    if (!uuid->is_string() || uuid->get_string().size() != 36 || !install.current(*surface, document, generation)) {
      return complete(slot, fail(std::string(kChanged)));
    }
    const json::Object input{
        {"document", uuid->get_string()}, {"groups", group_array(install.groups)}, {"lease", lease_text(install.mask_lease)}};
    const JsonCompletionSlot installed([self, install, document, generation, slot](Result<json::Value> height) {
      const auto held = self.lock();
      if (!held) return complete(slot, fail(std::string(kChanged)));
      held->stage_mask_installed(install, document, generation, std::move(height), slot);
    });
    if (auto failed = frame_dom(*webview, install.owner.url.href, probe::script(surface->assets()), "owned-mask",
                                input, installed)) {
      complete(slot, fail(std::move(*failed)));
    }
  });
  return frame_dom(*webview, expected, probe::script(assets()), "mask-document", json::Value(nullptr), asked);
}

void Surface::stage_mask_installed(const Install& install, const SharedStageDocument& document,
                                   std::uint64_t generation, Result<json::Value> height, const JsonCompletionSlot& slot) {
  if (!height) return complete(slot, std::move(height));
  const auto number = height->is_number() ? std::optional(height->to_number<double>()) : std::nullopt;
  const bool plausible = number && *number >= kMinDocumentHeight && *number <= kMaxDocumentHeight;
  if (!plausible || !install.current(*this, document, generation)) return complete(slot, fail(std::string(kChanged)));
  const auto pose = lease_.with([&](std::optional<Lease>& lease) -> std::optional<json::Value> {
    if (!lease || lease->id != install.lease_id || !lease->visibility.mask) return std::nullopt;
    lease->visibility.mask->generation = generation;
    lease->document_height = *number;
    return lease->visibility.pose;
  });
  if (!pose || !*pose) return complete(slot, fail(std::string(kChanged)));
  complete(slot, json::Value(true));
  replay_stage_pose(install.lease_id, **pose);
}

void Surface::replay_stage_pose(std::string_view lease_id, const json::Value& pose) {
  if (pose.is_null()) return;
  // Nobody waits for this placement: its answer and any refusal are dropped.
  (void)stage_frame_on_main(kPlace, json::Array{json::String(lease_id), pose}, JsonCompletionSlot());
}

Result<bool> Surface::retire_stage_mask(Visibility visibility, std::string_view lease_id,
                                        const std::optional<FrameTarget>& target, const JsonCompletionSlot& slot) {
  if (!visibility.mask) return false;
  const OwnedMask& mask = *visibility.mask;
  if (!target || !mask.owner.matches_view(target->webview->label(), target->runtime)) {
    complete(slot, json::Value(nullptr));
    return true;
  }
  const std::string id(lease_id);
  if (id.find('\0') != std::string::npos) return fail(std::string(kChanged));
  const bool hide = mask.owner.url.href == target->page_url && target->play;
  if (auto failed = with_frame(target->webview, [hide, id](qm_webview view) {
        if (hide) qm_hide_frame(view);
        StageNavigation::disarm(view, id);
      })) {
    return fail(std::move(*failed));
  }
  const json::Object input{{"lease", lease_text(mask.lease)}};
  if (auto failed =
          frame_dom(*target->webview, mask.owner.url.href, probe::script(assets()), "retire-mask", input, slot)) {
    return fail(std::move(*failed));
  }
  return true;
}

void Surface::stage_document_started(std::string_view label, const Runtime& runtime) {
  const auto found = lease_.with([&](std::optional<Lease>& lease) -> std::optional<std::optional<std::string>> {
    if (!lease || !lease->visibility.mask || !lease->visibility.mask->owner.matches_view(label, runtime)) {
      return std::nullopt;
    }
    lease->visibility.mask->generation.reset();
    // A Pan hand measured on the old document cannot follow it: the page is told instead.
    const bool measured = lease->hand && lease->hand->measurement;
    return measured ? std::optional(lease->id) : std::nullopt;
  });
  if (!found || !*found) return;
  const auto view = live_view(*this, label);
  if (!view) return;
  (void)with_frame(view->first, [](qm_webview v) { qm_hide_frame(v); });
  if (const auto& retired = **found) {
    (void)broker::emit_shell(view->first->app().webview(shell::kShellWebviewLabel), "stage:hand-retired",
                             json::Array{json::Object{{"id", *retired}}});
  }
}

void Surface::stage_document_finished(std::string_view label, const Runtime& runtime,
                                      const std::optional<url::Url>& loaded, const SharedStageDocument& document) {
  if (!loaded) return;
  const auto install = lease_.with([&](std::optional<Lease>& lease) -> std::optional<Install> {
    if (!lease || lease->pan || !lease->visibility.mask) return std::nullopt;
    const OwnedMask& mask = *lease->visibility.mask;
    if (!mask.owner.matches_view(label, runtime) || mask.owner.url.href != loaded->href) return std::nullopt;
    return Install{lease->id, mask.owner, mask.groups, mask.lease};
  });
  if (!install || !*install) return;
  const auto view = live_view(*this, label);
  if (!view) return;
  // Nobody waits for a reinstallation: a success replays the pose and the frame shows again.
  (void)install_stage_mask(std::move(**install), view->first, document, JsonCompletionSlot());
}

}  // namespace qm::frame
