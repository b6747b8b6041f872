// The shell page's commands on the leased live frame, on the main thread. A lease is opened by
// "frame:stage-begin" and taken out only by "frame:stage-end" with its id; every other command
// works on a snapshot of the live frame and answers through the request's completion slot, so that
// an early refusal, a late probe answer and a dropped continuation can never answer twice.
//
// Locks are taken one at a time; the only nestings are the selection state under the lease lock
// while a lease is stored, and the stage document's under it while a pose is recorded. No reply
// runs under a lock.
#include "frame/inspection/commands.h"

#include <cmath>
#include <string>
#include <utility>

#include "contract/validation.h"
#include "frame/inspection/bootstrap.h"
#include "frame/inspection/pose.h"
#include "frame/inspection/visibility.h"
#include "frame/surface.h"
#include "qm/frame.h"
#include "support/wire.h"

namespace qm::frame {

namespace inspection {

namespace {

// Where the front end's build puts the probe among the embedded assets.
constexpr std::string_view kProbePath = "/page-scripts/stage-probe.js";

std::optional<std::string> refusal(std::string_view sentence) { return std::string(sentence); }

void reply_null(const JsonCompletionSlot& slot) { complete(slot, json::Value(nullptr)); }

bool group_id(const json::Value& v) {
  if (!v.is_string()) return false;
  const std::string_view id = v.get_string();
  if (id.empty() || id.size() > kMaxGroupIdBytes) return false;
  for (const char c : id) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '_') return false;
  }
  return true;
}

// The width and kind of a new lease: [id, 390 or 1200, optional "hand"]. The width must be a JSON
// integer: 390.0 is refused.
struct Opening {
  double width = 0;
  bool pan = false;
};
std::optional<Opening> read_opening(const json::Array& args) {
  if (args.size() != 2 && args.size() != 3) return std::nullopt;
  const bool pan = args.size() == 3;
  if (pan && !(args[2].is_string() && args[2].get_string() == "hand")) return std::nullopt;
  const auto width = wire::uint64(&args[1]);
  if (!width || (*width != kMobileWidth && *width != kDesktopWidth)) return std::nullopt;
  return Opening{static_cast<double>(*width), pan};
}

// Runs the stage probe on the target's page.
std::optional<std::string> run_probe(Surface& surface, const FrameTarget& target, std::string_view operation,
                                     const json::Value& input, JsonCompletionSlot slot) {
  return Surface::frame_dom(*target.webview, target.page_url, probe::script(surface.assets()), operation, input,
                            std::move(slot));
}

std::optional<std::string> hide(const FrameTarget& target) {
  return Surface::with_frame(target.webview, [](qm_webview view) { qm_hide_frame(view); });
}

// --- the commands ---

std::optional<std::string> begin(Surface& s, const std::string& id, const json::Array& args,
                                 const JsonCompletionSlot& slot) {
  if (s.fullscreen_owns_frame()) return refusal(kCloseFullscreen);
  const auto opening = read_opening(args);
  if (!opening) return refusal(kChooseWidth);
  const auto stored = s.lease().with([&](std::optional<Lease>& lease) {
    if (lease) return false;
    // The stage takes the frame: no element selection may stay on it.
    s.selections().clear_all();
    lease = Lease{opening->width, opening->pan, std::nullopt, id};
    return true;
  });
  if (!stored) return std::string(kPoisonedLock);
  if (!*stored) return refusal(kInUse);
  s.clear_current_diagnostic();
  reply_null(slot);
  return std::nullopt;
}

std::optional<std::string> end(Surface& s, const std::string& id, const std::optional<FrameTarget>& target,
                               const JsonCompletionSlot& slot) {
  const auto taken = s.lease().with([&](std::optional<Lease>& lease) -> std::optional<Lease> {
    if (!lease || lease->id != id) return std::nullopt;
    std::optional<Lease> out = std::move(lease);
    lease.reset();
    return out;
  });
  if (!taken) return std::string(kPoisonedLock);
  if (*taken && (*taken)->hand) s.navigation().cancel_hand((*taken)->hand->opening);
  if (!target) {
    reply_null(slot);
    return std::nullopt;
  }
  if (*taken) {
    auto retired = s.retire_stage_mask(std::move((*taken)->visibility), id, target, slot);
    if (!retired) return std::move(retired.error());
    if (*retired) return std::nullopt;
  }
  if (!target->play) {
    reply_null(slot);
    return std::nullopt;
  }
  // The page gets back its own drawing layers and the scroll position the stage first found.
  if (auto failed = hide(*target)) return failed;
  return run_probe(s, *target, "objects", json::Array{}, slot);
}

// The Pan gate: on a Pan lease only reading the frame, hiding it, and (with a binding whose
// measurement is still current) placing it or clearing its groups may pass.
std::optional<std::string> pan_gate(Surface& s, std::string_view command, const json::Array& args) {
  const auto hand = s.hand_binding();
  switch (hand.answer) {
    case HandAnswer::ReadFailure: return refusal(kReopenPan);
    case HandAnswer::NoPanLease: return std::nullopt;
    case HandAnswer::PanWithoutBinding:
    case HandAnswer::Bound: break;
  }
  const bool two = args.size() == 2;
  if (command == kInspect && args.size() == 1) return std::nullopt;
  if (command == kPlace && two && args[1].is_null()) return std::nullopt;
  const bool edits = (command == kPlace && two) ||
                     (command == kObjects && two && args[1].is_array() && args[1].get_array().empty());
  if (!edits || !hand.binding) return refusal(kReopenPan);
  const auto current = hand.binding->current(s);
  if (!current) return current.error();
  return std::nullopt;
}

// What "frame:stage-place" decided under the lease lock.
struct Decision {
  std::optional<StagePlacement> placement;
  std::optional<visibility::PlacementStamp> stamp;
};

qm_placement native(const Placement& p) {
  return qm_placement{p.x, p.y, p.width, p.height, p.viewport_width, p.viewport_height, p.scale, p.offset_x, p.offset_y};
}

// The last step of a placement, once the page has scrolled: every proof is asked again right
// before the frame moves, so that a late answer never moves it.
// On a Pan lease the answer tells whether the frame now shows as the visible hand clip.
struct HandClip {
  std::string lease_id;
  std::string url;
};

void move_frame(Surface& s, const std::string& id, qm_webview view, const StagePlacement& placed, double scrolled,
                const std::optional<bootstrap::Capture>& capture,
                const std::optional<visibility::PlacementStamp>& stamp, const std::optional<HandClip>& clip,
                const JsonCompletionSlot& slot) {
  if (capture) {
    if (auto stale = capture->require_current(s, id)) return complete(slot, fail(std::move(*stale)));
  }
  if (stamp && !stamp->current(s, id)) return reply_null(slot);
  if (!held_by(s.lease(), id)) return complete(slot, fail(std::string(kChanged)));
  // The frame goes where the page's point lands at the scroll the page reached, not the one asked.
  const auto placement = placed.scrolled_to(scrolled);
  if (!placement) {
    qm_hide_frame(view);
    return reply_null(slot);
  }
  if (!qm_place_stage_frame(view, native(*placement))) return complete(slot, fail(std::string(kMovedOutside)));
  if (clip) return complete(slot, json::Value(qm_stage_hand_visible(view, clip->lease_id.c_str(), clip->url.c_str())));
  reply_null(slot);
}

std::optional<std::string> place(Surface& s, const std::string& id, const FrameTarget& target, const json::Value& arg,
                                 const std::optional<bootstrap::Capture>& capture, const JsonCompletionSlot& slot) {
  std::optional<Pose> pose;
  LayoutSize layout{};
  if (!arg.is_null()) {
    pose = Pose::read(arg);
    if (!pose) return refusal(kInvalidPlacement);
    auto size = resize::layout_size(s.layout_probe());
    if (!size) return std::move(size.error());
    layout = *size;
  }
  const auto decided = s.lease().with([&](std::optional<Lease>& lease) -> Result<Decision> {
    if (!lease || lease->id != id) return fail(std::string(kChanged));
    Decision d;
    if (pose) {
      auto placed = place_under(*pose, layout.width, layout.height, lease->width, lease->document_height);
      if (!placed) return fail(std::move(placed.error()));
      d.placement = *placed;
    }
    // A Pencil capture is its own proof; otherwise the pose is recorded for the mask's sake, and
    // only a mask installed on the shown document lets the frame move.
    if (!capture) d.stamp = visibility::set_pose(lease->visibility, target, arg);
    return d;
  });
  if (!decided) return std::string(kPoisonedLock);
  if (!*decided) return std::move(decided->error());
  Decision d = std::move(**decided);
  if (!d.placement) {
    if (auto failed = hide(target)) return failed;
    reply_null(slot);
    return std::nullopt;
  }
  if (!capture && !d.stamp) {
    // Until the page's own drawing layers are masked, a visible pose is only recorded: the frame
    // stays where it is, and the mask's installation shows it.
    reply_null(slot);
    return std::nullopt;
  }
  std::optional<HandClip> clip;
  if (s.hand_frame_requested()) {
    if (id.find('\0') != std::string::npos || target.page_url.find('\0') != std::string::npos) return refusal(kChanged);
    clip = HandClip{id, target.page_url};
  }
  const JsonCompletionSlot scrolled([self = s.weak_from_this(), id, webview = target.webview, placed = *d.placement,
                                     capture, stamp = d.stamp, clip, slot](Result<json::Value> answer) {
    const auto surface = self.lock();
    if (!surface) return complete(slot, fail(std::string(kChanged)));
    if (answer && answer->is_number()) {
      const double reached = answer->to_number<double>();
      auto moved =
          Surface::with_frame(webview, [surface, id, placed, reached, capture, stamp, clip, slot](qm_webview view) {
            move_frame(*surface, id, view, placed, reached, capture, stamp, clip, slot);
          });
      if (moved) complete(slot, fail(std::move(*moved)));
      return;
    }
    if (stamp && !stamp->current(*surface, id)) return reply_null(slot);
    if (!answer) return complete(slot, std::move(answer));
    complete(slot, fail(std::string(kPageChanged)));
  });
  return run_probe(s, target, "scroll", json::Value(d.placement->scroll_y), scrolled);
}

// A document height the probe measured is believed only within one viewport and the page limit.
std::optional<double> document_height(const json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto height = wire::number(reply.get_object().if_contains("documentHeight"));
  if (!height || !(*height >= kMinDocumentHeight && *height <= kMaxDocumentHeight)) return std::nullopt;
  return height;
}

std::optional<std::string> inspect(Surface& s, const std::string& id, const FrameTarget& target,
                                   const std::optional<bootstrap::Capture>& capture, const JsonCompletionSlot& slot) {
  auto hand = s.inspect_hand();
  if (!hand) return std::move(hand.error());
  // The page has not finished loading: nothing to measure yet, the page asks again.
  if ((*hand && !(*hand)->document) || (capture && !capture->generation)) {
    reply_null(slot);
    return std::nullopt;
  }
  json::Value input(nullptr);
  if (*hand) {
    auto made = (*hand)->input();
    if (!made) return std::move(made.error());
    input = std::move(*made);
  } else if (capture) {
    input = capture->input();
  }
  const JsonCompletionSlot next([self = s.weak_from_this(), id, hand = *hand, capture, slot](Result<json::Value> result) {
    const auto surface = self.lock();
    if (result && (hand || capture)) {
      if (!surface) return complete(slot, fail(std::string(kChanged)));
      result = hand ? hand->attest(*surface, std::move(*result)) : capture->attest(*surface, id, std::move(*result));
    }
    if (result && surface) {
      if (const auto height = document_height(*result)) {
        surface->lease().with([&](std::optional<Lease>& lease) {
          if (lease && lease->id == id) lease->document_height = *height;
        });
      }
    }
    complete(slot, std::move(result));
  });
  return run_probe(s, target, "inspect", input, next);
}

std::optional<std::string> objects(Surface& s, const std::string& id, const FrameTarget& target,
                                   const json::Array& groups, const std::optional<bootstrap::Capture>& capture,
                                   const JsonCompletionSlot& slot) {
  // Under a Pencil capture the stage hides the listed layers itself, with the probe's plain sheet.
  if (capture) return run_probe(s, target, "objects", groups, slot);
  return s.set_stage_mask(id, target, groups, slot);
}

std::optional<FrameTarget> snapshot(const Live& live) {
  if (!live.webview) return std::nullopt;
  return FrameTarget{live.webview, live.location.href, live.runtime, live.stage_document, live.play_mode};
}

}  // namespace

bool valid_groups(const json::Array& elements) {
  if (elements.size() > kMaxGroups) return false;
  for (const json::Value& e : elements) {
    if (!group_id(e)) return false;
  }
  return true;
}

std::string_view probe::script(std::span<const shell::Asset> assets) { return shell::asset_text(assets, kProbePath); }

}  // namespace inspection

using namespace inspection;

std::optional<std::string> Surface::stage_frame_on_main(std::string_view command, const json::Array& args,
                                                        const JsonCompletionSlot& slot) {
  if (args.empty() || !args[0].is_string() || !contract::validation::identifier(args[0].get_string())) {
    return std::string(kInvalidIdentifier);
  }
  const std::string id(args[0].get_string());
  if (command == kBegin) return begin(*this, id, args, slot);

  if (!held_by(lease_, id)) {
    if (command == kEnd) {
      reply_null(slot);  // ending a lease that is not held succeeds
      return std::nullopt;
    }
    return std::string(kChanged);
  }
  const auto target = live_.with([](std::optional<Live>& l) { return l ? snapshot(*l) : std::nullopt; });
  if (!target) return std::string(kPoisonedLock);
  if (command == kEnd && args.size() == 1) return end(*this, id, *target, slot);

  if (!*target || !(*target)->play) return std::string(kOpenPage);
  if (auto refused = pan_gate(*this, command, args)) return refused;
  const FrameTarget& t = **target;
  auto capture = bootstrap::Capture::start(*this, id, t.webview->label(), t.runtime, t.page_url, t.document,
                                           command == kInspect);
  if (!capture) return std::move(capture.error());
  if (command == kPlace && args.size() == 2) return inspection::place(*this, id, t, args[1], *capture, slot);
  if (command == kInspect && args.size() == 1) return inspect(*this, id, t, *capture, slot);
  if (command == kObjects && args.size() == 2 && args[1].is_array() && valid_groups(args[1].get_array())) {
    return objects(*this, id, t, args[1].get_array(), *capture, slot);
  }
  return std::string(kUnavailable);
}

void Surface::end_stage_lease() {
  const auto id = lease_.with([](std::optional<Lease>& lease) { return lease ? std::optional(lease->id) : std::nullopt; });
  if (!id || !*id) return;
  // Nobody waits for this end: its answer and any refusal are dropped.
  (void)stage_frame_on_main(kEnd, json::Array{json::String(**id)}, JsonCompletionSlot());
}

}  // namespace qm::frame
