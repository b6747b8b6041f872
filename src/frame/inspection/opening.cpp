// Native Pan's opening, the answers about the Pan lease, and the gate in front of the drawing
// stage's commands while a Pan lease is held. Locks are taken one at a time: lease, then
// (separately) fullscreen state, admission, live frame, stage document. The gate keeps no state:
// each command copies the binding afresh, and a drop test copies it again once the stage has
// answered, so that a reload or a reopened hand during the test is reported, not answered.
#include <string>
#include <utility>

#include "contract/stage_scene.h"
#include "frame/inspection/commands.h"
#include "frame/inspection/hand.h"
#include "frame/inspection/opening.h"
#include "frame/surface.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "stage/stage.h"
#include "support/threads.h"

namespace qm::frame {

using namespace inspection;
using namespace inspection::hand;

namespace {

Result<json::Value> reopen() { return fail(std::string(kReopen)); }
Result<json::Value> park_outside() { return fail(std::string(opening::kParkOutside)); }

// A refusal of the opening, answered from a thread of its own; on this thread only when the
// system refuses one.
void refuse(std::function<void(Result<void>)> reply, std::string_view sentence) {
  auto shared = std::make_shared<std::function<void(Result<void>)>>(std::move(reply));
  const std::string text(sentence);
  if (!start_detached([shared, text] { (*shared)(fail(text)); })) (*shared)(fail(text));
}

bool no_nul(std::string_view s) { return s.find('\0') == std::string_view::npos; }

}  // namespace

void Surface::open_stage_hand(std::string_view project_root, std::string_view page_url, const json::Value& value,
                              std::function<void(Result<void>)> reply) {
  const auto plan = Plan::read(value);
  if (!plan) return refuse(std::move(reply), kNotVerified);
  const auto url = runtime::loopback(page_url);
  if (!url || url->href != page_url || page_url.size() > kMaxUrlBytes) return refuse(std::move(reply), kNotVerified);
  if (!plan->valid(project_root)) return refuse(std::move(reply), kNotVerified);
  const auto found = runtime_admission_.with([&](RuntimeAdmission& a) { return owner(a, project_root, *url); });
  if (!found || !*found) return refuse(std::move(reply), kReopen);
  // Named members, not a structured binding: the lambda below takes them by reference.
  const auto& runtime = (**found).first;
  const auto& admission = (**found).second;
  const auto bound = lease_.with([&](std::optional<Lease>& lease) -> std::optional<std::uint64_t> {
    if (!lease || lease->id != plan->id || !lease->pan || lease->hand) return std::nullopt;
    const std::uint64_t number = opening::NEXT_HAND_OPEN.fetch_add(1);
    lease->hand = Binding{*plan, runtime, std::string(project_root), *url, std::nullopt, number, admission};
    return number;
  });
  if (!bound || !*bound) return refuse(std::move(reply), kReopen);
  play_owned(*url, **bound, std::nullopt, false, std::move(reply));
}

bool Surface::permits_hand_open(std::string_view page_url, std::optional<std::uint64_t> hand) {
  const auto status = hand_binding();
  if (status.answer == HandAnswer::ReadFailure) return false;
  // While a Pan lease exists no other Play may take the live frame.
  if (!hand) return status.answer == HandAnswer::NoPanLease;
  if (status.answer != HandAnswer::Bound || !status.binding) return false;
  if (fullscreen_owns_frame()) return false;
  const Binding& b = *status.binding;
  if (b.opening != *hand || b.url.href != page_url) return false;
  return runtime_admission_.with([&](RuntimeAdmission& a) { return b.matches(a); }).value_or(false);
}

bool Surface::hand_frame_requested() { return hand_binding().answer != HandAnswer::NoPanLease; }

Result<std::optional<Inspection>> Surface::inspect_hand() {
  const auto status = hand_binding();
  switch (status.answer) {
    case HandAnswer::ReadFailure:
    case HandAnswer::PanWithoutBinding: return fail(std::string(kReopen));
    case HandAnswer::NoPanLease: return std::optional<Inspection>{};
    case HandAnswer::Bound: break;
  }
  const Binding& b = *status.binding;
  auto document = b.generation(*this);
  if (!document) return fail(std::move(document.error()));
  // Once measured, only the very document of the measurement may be inspected again.
  if (b.measurement && (!*document || (*document)->label != b.measurement->label ||
                        (*document)->generation != b.measurement->generation)) {
    return fail(std::string(kReopen));
  }
  return std::optional<Inspection>(Inspection{b, *document});
}

Result<bool> Surface::hand_clip_contains(const Binding& binding, std::string_view label, double x, double y) {
  const auto webview = live_.with([&](std::optional<Live>& live) -> std::shared_ptr<Webview> {
    if (!live || !live->webview || live->webview->label() != label) return nullptr;
    return live->webview;
  });
  if (!webview || !*webview) return fail(std::string(kReopen));
  const std::string url = binding.url.href;
  const std::string id = binding.plan.id;
  if (!no_nul(url) || !no_nul(id)) return fail(std::string(kReopen));
  // The gate runs on the main thread, where the clip can be asked at once; a frame that is gone
  // gives no answer.
  if (!qm_app_on_main_thread()) return fail(std::string(kReopen));
  switch (qm_stage_hand_clip((*webview)->id(), id.c_str(), url.c_str(), x, y)) {
    case 1: return false;
    case 2: return true;
    default: return fail(std::string(kReopen));
  }
}

Result<json::Value> Surface::stage_command(std::string_view command, const json::Array& args, stage::Stage& stage) {
  return stage_command(command, args, [&stage](std::string_view name, const json::Array& a, bool pan) {
    return stage.invoke(name, a, pan);
  });
}

Result<json::Value> Surface::stage_command(std::string_view command, const json::Array& args,
                                           const opening::StageInvoke& invoke) {
  const auto status = hand_binding();
  if (status.answer == HandAnswer::ReadFailure) return reopen();
  if (status.answer == HandAnswer::NoPanLease) return invoke(command, args, false);
  const auto pass = [&] { return invoke(command, args, true); };
  const bool one = args.size() == 1;
  // Reading the stage and hiding it never touch the live page.
  if ((command == "stage:ready" || command == "stage:state") && args.empty()) return pass();
  if (command == "stage:place" && one && args[0].is_null()) return pass();
  if (status.answer == HandAnswer::PanWithoutBinding) return reopen();
  const Binding& binding = *status.binding;
  const auto measured = binding.current(*this);
  if (!measured) return fail(std::move(measured.error()));
  if (!one) return park_outside();
  const json::Value& arg = args[0];
  if (command == "stage:tool") return arg.is_string() && arg.get_string() == "hand" ? pass() : park_outside();
  if (command == "stage:scene") {
    const auto scene = contract::stage::StageScene::deserialize(arg);
    return scene && binding.scene_matches(*scene, *measured) ? pass() : park_outside();
  }
  if (command == "stage:place" || command == "stage:camera") return pass();
  if (command == "stage:select" || command == "stage:draw-target") return arg.is_null() ? pass() : park_outside();
  if (command != "stage:drop-hit") return park_outside();

  const auto query = contract::stage::StageHitQuery::deserialize(arg);
  if (!query || !query->is_valid()) return fail(std::string(kNotVerified));
  const auto inside = hand_clip_contains(binding, measured->label, query->point.x, query->point.y);
  if (!inside) return fail(std::move(inside.error()));
  auto result = pass();
  if (!result) return result;
  const auto after = binding.current(*this);
  if (!after) return fail(std::move(after.error()));
  if (*after != *measured) return reopen();
  const auto again = hand_binding();
  if (again.answer == HandAnswer::ReadFailure) return reopen();
  if (again.answer != HandAnswer::Bound || !again.binding || again.binding->opening != binding.opening) return reopen();
  // A drop on empty board space under the visible live page must not park an item there.
  if (*inside && result->is_object()) {
    json::Object& r = result->get_object();
    const json::Value* kind = r.if_contains("kind");
    if (kind != nullptr && kind->is_string() && kind->get_string() == "empty") r["kind"] = "outside";
  }
  return result;
}

}  // namespace qm::frame
