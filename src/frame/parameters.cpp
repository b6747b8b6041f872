/*
 * Feeds preview values to the island of a generated page that the live frame plays.
 * `apply_island_parameters` validates the request, finds the target frame, builds the JSON input
 * and posts a step to the app loop; that step rechecks the target and hands a heap copy of the
 * Continuation to `qm_apply_island_parameters`. `parameter_reply` takes that copy back, checks the
 * target a third time and answers through the request's slot. A frame that stopped being the
 * target at any check is answered "waiting".
 */
#include "frame/parameters.h"

#include <memory>
#include <utility>

#include "frame/surface.h"
#include "qm/parameters.h"
#include "shell/app.h"

namespace qm::frame {

using shell::App;

namespace parameters {
namespace {

// What the page step and its answer need: the request, the target as the entry found it, and the
// request's one slot.
struct Continuation {
  std::string project_root;
  url::Url page;
  FrameOwner target;
  std::shared_ptr<Surface> surface;
  JsonCompletionSlot slot;
};

void finish(const JsonCompletionSlot& slot, Result<json::Value> result) { inspection::complete(slot, std::move(result)); }

json::Value text(std::string_view value) { return json::Value(json::String(value)); }

// Whether the frame is still the target the entry found.
bool still_target(const Continuation& c) {
  // The frame is found afresh from the surface and compared with the one the entry found; no frame
  // at all also fails.
  const auto now = c.surface->parameter_target(c.project_root, c.page);
  return now && now->same(c.target);
}

}  // namespace

bool valid_request(std::string_view occurrence, const json::Value& values) {
  // An empty object passes: no parameters to set.
  if (occurrence.empty() || !values.is_object()) return false;
  for (const auto& member : values.get_object()) {
    if (!member.value().is_string()) return false;
  }
  return true;
}

Result<std::string> input_text(const url::Url& page, std::string_view occurrence, const json::Value& values) {
  // The JSON text escapes a NUL, but the page receives its texts as C strings: a text holding one
  // would reach the island cut short.
  const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  // `get_string` relies on `valid_request` having accepted every value as a text.
  bool unrepresentable = has_nul(page.href) || has_nul(occurrence);
  for (const auto& member : values.get_object()) {
    unrepresentable = unrepresentable || has_nul(member.key()) || has_nul(member.value().get_string());
  }
  if (unrepresentable) return fail(std::string(kDataUnavailable));
  json::Object input;
  input.emplace("expected", json::String(page.href));
  input.emplace("occurrence", json::String(occurrence));
  input.emplace("values", values);
  std::string out = json::write(input, json::KeyOrder::Insertion);
  // The written text is checked again as a whole.
  if (out.find('\0') != std::string::npos) return fail(std::string(kDataUnavailable));
  return out;
}

Result<json::Value> answer(std::int32_t code) {
  // The mapping: not delivered answers "waiting", applied answers "applied", ignored fails with
  // the handler hint, and any other code fails as not updated.
  if (code == QM_PARAMETERS_NOT_DELIVERED) return text(kWaiting);
  if (code == QM_PARAMETERS_APPLIED) return text(kApplied);
  if (code == QM_PARAMETERS_IGNORED) return fail(std::string(kNotApplied));
  return fail(std::string(kCouldNotUpdate));
}

void parameter_reply(void* context, std::int32_t code) {
  // Taking ownership frees the boxed continuation on every return path, balancing the `new` in the
  // posted step.
  const std::unique_ptr<Continuation> c(static_cast<Continuation*>(context));
  // An applied code still answers "waiting" once the frame has changed, so a replaced frame is
  // never reported as applied.
  if (code == QM_PARAMETERS_NOT_DELIVERED || !still_target(*c)) return finish(c->slot, text(kWaiting));
  finish(c->slot, answer(code));
}

}  // namespace parameters

std::optional<FrameOwner> Surface::parameter_target(std::string_view project_root, const url::Url& page) {
  // The admission is locked before the live frame; a failed section of either reads as no target.
  return runtime_admission_
      .with([&](RuntimeAdmission& a) {
        return live_
            .with([&](std::optional<Live>& l) -> std::optional<FrameOwner> {
              // Only a live frame with a webview, in play mode, showing a generated island
              // qualifies.
              if (!l || !l->webview || !l->play_mode || !l->generated_island) return std::nullopt;
              if (l->location.href != page.href || l->runtime.project_root != project_root) return std::nullopt;
              if (!l->runtime.is_generated_island(page)) return std::nullopt;
              // The page's runtime must hold a primary admission, whose generation becomes part of
              // the owner.
              const auto generation = a.primary_generation(l->runtime);
              if (!generation) return std::nullopt;
              return FrameOwner{l->webview, *generation};
            })
            .value_or(std::nullopt);
      })
      .value_or(std::nullopt);
}

void Surface::apply_island_parameters(std::string_view project_root, std::string_view page_url,
                                      std::string_view occurrence, const json::Value& values,
                                      std::function<void(Result<json::Value>)> reply) {
  using namespace parameters;
  const auto page = runtime::loopback(page_url);
  // The page address must parse as a loopback URL.
  if (!page) return reply(fail(std::string(kExpectedAddress)));
  if (!valid_request(occurrence, values)) return reply(fail(std::string(kExpectedValues)));
  auto target = parameter_target(project_root, *page);
  // No target now is not an error: the service hears "waiting".
  if (!target) return reply(text(kWaiting));
  auto input = input_text(*page, occurrence, values);
  if (!input) return reply(fail(std::move(input.error())));

  const JsonCompletionSlot slot(std::move(reply));
  // Shared so the posted closure can be copied; `shared_from_this` keeps the Surface alive for the
  // later target checks.
  auto c = std::make_shared<Continuation>(
      Continuation{std::string(project_root), *page, std::move(*target), shared_from_this(), slot});
  const bool posted = App::post([c, input = std::move(*input)] {
    if (!still_target(*c)) return finish(c->slot, text(kWaiting));  // the script is not run
    const qm_webview view = c->target.webview->id();
    // The C side gets its own heap copy, which `parameter_reply` frees.
    qm_apply_island_parameters(view, input.c_str(), new Continuation(*c), parameter_reply);
  });
  // If the loop has ended the step never runs, so the slot is answered here.
  if (!posted) finish(slot, fail(std::string(shell::kLoopEnded)));
}

}  // namespace qm::frame
