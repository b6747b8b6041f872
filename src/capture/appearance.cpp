/*
 * Answers a page's request to observe element appearance: the request is read and checked against
 * the surface's runtime admission, then the embedded appearance program is run on the main thread
 * through the platform call, and its reply comes back on another thread. Control runs observe →
 * admit → on_main (posted to the main thread) → qm_observe_appearance → response → answer. The
 * admission is checked again in on_main and in answer, so a runtime that stops being the primary
 * one in the meantime gets kChanged instead of a stale result. The reply is taken exactly once
 * from a JsonCompletionSlot, so a failed post and a main-thread answer cannot both reply.
 */
#include "capture/appearance.h"

#include <array>
#include <utility>

#include "capture/source_path.h"
#include "contract/unavailable.h"
#include "frame/surface.h"
#include "qm/appearance.h"
#include "shell/app.h"
#include "support/struct_reader.h"
#include "support/threads.h"
#include "support/utf8.h"
#include "support/wire.h"

namespace qm::frame::appearance {
namespace {

// Where the front end's build puts the appearance program among the embedded assets.
constexpr std::string_view kProgram = "/page-scripts/appearance.js";
constexpr std::string_view kComponentLocation = "component:";

// Read with 3 as the second argument to struct_reader::read; the revision entry is the one marked
// false and is read as nullable.
constexpr std::array<struct_reader::Member, 4> kLocatorMembers{
    {{"file"}, {"location"}, {"tag"}, {"revision", false}}};
constexpr std::array<struct_reader::Member, 3> kInputMembers{
    {{"locators"}, {"styles"}, {"projectedRootClass", false}}};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The empty string is rejected, so "12:" or ":4" fails the line-and-column check.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A custom-element-like name: a lowercase letter first, then lowercase letters, digits or '-', at
// most kMaxTagBytes; "my-el2" passes, "2x" and "My" fail.
bool element_name(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagBytes || !is_lower(tag[0])) return false;
  for (const char c : tag) {
    if (!is_lower(c) && !is_digit(c) && c != '-') return false;
  }
  return true;
}

// Exactly kRevisionLength characters of lowercase hexadecimal; uppercase digits are refused.
bool revision_text(std::string_view text) {
  if (text.size() != kRevisionLength) return false;
  for (const char c : text) {
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// A source location of an element: line ":" column, both decimal.
bool line_and_column(std::string_view location) {
  // Splits at the first colon only, so "1:2:3" fails because "2:3" is not all digits.
  const std::size_t colon = location.find(':');
  return colon != std::string_view::npos && all_digits(location.substr(0, colon)) &&
         all_digits(location.substr(colon + 1));
}

// The projected classes may hold any text but C0 controls and DEL.
bool plain_text(std::string_view text) {
  // Bytes at or above 0x80 pass, so UTF-8 multibyte text is kept.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// An empty result from `with` (the lock could not be used) counts as not the same runtime.
bool same_primary(Guarded<RuntimeAdmission>& admission, const Runtime& runtime) {
  return admission.with([&](const RuntimeAdmission& a) { return a.primary() && *a.primary() == runtime; })
      .value_or(false);
}

// What travels through the platform's read: the admitted runtime, and the reply until it is given.
struct Pending {
  std::shared_ptr<Surface> surface;
  Runtime runtime;
  ValueCallback reply;
};

// The answer (its own thread): the program's text read as JSON, and the last admission check.
void answer(Pending& pending, Result<std::string> text) {
  // Starts as kInvalidResult, so a text that is not valid JSON replies with that failure.
  Result<json::Value> value = fail(std::string(kInvalidResult));
  if (!text) {
    value = fail(std::move(text.error()));
  } else if (auto read = json::read(*text)) {
    value = std::move(*read);
  }
  // Checked after the read so a runtime replaced while the program ran is reported as changed,
  // even if a result arrived.
  if (!same_primary(pending.surface->runtime_admission(), pending.runtime)) value = fail(std::string(kChanged));
  pending.reply(std::move(value));
}

void on_main(const std::shared_ptr<Surface>& surface, const Admitted& admitted, const JsonCompletionSlot& slot) {
  // An empty slot means the reply was already given, as when the post failed.
  auto reply = slot.take();
  if (!reply) return;
  // Refused here, the answer is written from the main thread.
  if (!same_primary(surface->runtime_admission(), admitted.runtime)) return (*reply)(fail(std::string(kChanged)));
  // Owned by the platform call until `response` takes it back into a shared_ptr; that ownership is
  // what frees it.
  auto* pending = new Pending{surface, admitted.runtime, std::move(*reply)};
  qm_observe_appearance(admitted.url.c_str(), admitted.origin.c_str(), admitted.program.c_str(),
                        admitted.input.c_str(), pending, response);
}

}  // namespace

std::optional<Locator> Locator::read(const json::Value& value) {
  const auto slots = struct_reader::read(value, kLocatorMembers, 3);
  if (!slots) return std::nullopt;
  auto file = wire::string((*slots)[0]);
  auto location = wire::string((*slots)[1]);
  auto tag = wire::string((*slots)[2]);
  auto revision = wire::nullable<std::string>((*slots)[3], wire::string);
  if (!file || !location || !tag || !revision) return std::nullopt;
  return Locator{std::move(*file), std::move(*location), std::move(*tag), std::move(*revision)};
}

bool Locator::valid(std::string_view project_root) const {
  if (file.size() > kMaxFileBytes || has_nul(file) || !source_path::inside(project_root, file, true)) return false;
  if (location.empty() || location.size() > kMaxLocationBytes || utf8::has_control_character(location)) {
    return false;
  }
  // Component locators need a hex revision and a "component:" location; element locators need a
  // valid tag, no revision, and a "line:column" location.
  if (tag == kComponentTag) return revision && revision_text(*revision) && location.starts_with(kComponentLocation);
  return element_name(tag) && !revision && line_and_column(location);
}

std::optional<Input> Input::read(const json::Value& value) {
  const auto slots = struct_reader::read(value, kInputMembers, 2);
  if (!slots) return std::nullopt;
  auto locators = wire::list<Locator>((*slots)[0], Locator::read);
  auto styles = wire::boolean((*slots)[1]);
  auto root_class = wire::nullable<std::string>((*slots)[2], wire::string);
  if (!locators || !styles || !root_class) return std::nullopt;
  return Input{std::move(*locators), *styles, std::move(*root_class)};
}

bool Input::valid(std::string_view project_root) const {
  // An empty locator list is only allowed when styles are requested.
  if (locators.size() > kMaxLocators || (locators.empty() && !styles)) return false;
  if (projected_root_class &&
      (projected_root_class->size() > kMaxRootClassBytes || !plain_text(*projected_root_class))) {
    return false;
  }
  for (const Locator& locator : locators) {
    if (!locator.valid(project_root)) return false;
  }
  return true;
}

Result<Admitted> admit(const RuntimeAdmission& admission, std::string_view project_root, std::string_view page_url,
                       const json::Value& input, std::string_view program) {
  const auto url = runtime::loopback(page_url);
  // Only loopback page URLs without a fragment are accepted.
  if (!url || url->fragment) return fail(std::string(kChooseRoute));
  const auto owner = admission.owner(*url);
  // The URL's owner must be the current primary runtime and belong to the same project root.
  if (!owner || !admission.primary() || *owner != *admission.primary() || owner->project_root != project_root) {
    return fail(std::string(kNotOwned));
  }
  const auto read = Input::read(input);
  if (!read) return fail(std::string(kInvalidRequest));
  if (!read->valid(project_root)) return fail(std::string(kRefused));
  Admitted admitted{*owner, url->href, url::origin(*url), json::write(input), std::string(program)};
  // The strings go to the platform as C strings, so an embedded NUL would cut them short; these
  // checks refuse them.
  if (has_nul(admitted.origin)) return fail(std::string(kInvalidOrigin));
  if (has_nul(admitted.url)) return fail(std::string(kInvalidRoute));
  if (has_nul(admitted.program)) return fail(std::string(kInvalidProgram));
  return admitted;
}

void observe(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets,
             std::string_view project_root, std::string_view page_url, const json::Value& input, ValueCallback reply) {
  // Answers here are written at once, on the reader thread; a poisoned lock owns nothing.
  auto admitted = surface->runtime_admission().with([&](const RuntimeAdmission& admission) {
    return admit(admission, project_root, page_url, input, shell::asset_text(assets, kProgram));
  });
  // An empty result from `with` means the lock could not be used; it is reported as not owned.
  if (!admitted) return reply(fail(std::string(kNotOwned)));
  if (!*admitted) return reply(fail(std::move(admitted->error())));
  const JsonCompletionSlot slot(std::move(reply));
  const bool posted = shell::App::post([surface, read = std::move(**admitted), slot] { on_main(surface, read, slot); });
  // If the post fails, the slot replies with kUnreachable; on_main then never runs.
  if (!posted) slot.complete(fail(std::string(kUnreachable)));
}

void response(void* context, const char* result, const char* failure) {
  // Takes back the Pending allocated in on_main; the shared_ptr frees it after the answer.
  std::shared_ptr<Pending> pending(static_cast<Pending*>(context));
  // With neither a result nor a failure, the answer is kUnavailable; a failure text wins over a
  // result.
  Result<std::string> text = fail(std::string(kUnavailable));
  if (failure != nullptr) {
    text = fail(utf8::lossy(failure));
  } else if (result != nullptr) {
    text = std::string(result);
  }
  auto work = [pending, text = std::move(text)]() mutable { answer(*pending, std::move(text)); };
  // The callable is shared so the same instance can either run on the new thread or run inline if
  // the thread cannot start.
  auto shared = std::make_shared<decltype(work)>(std::move(work));
  // Without a thread the answer is made here rather than lost.
  if (!start_detached([shared] { (*shared)(); })) (*shared)();
}

void observe_appearance(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply) {
  if (!surface) return reply(fail(std::string(contract::kFeatureUnavailable)));
  // args holds the project root, the page URL and the input, in that order.
  surface->observe_appearance(args[0].get_string(), args[1].get_string(), args[2], std::move(reply));
}

}  // namespace qm::frame::appearance

namespace qm::frame {

void Surface::observe_appearance(std::string_view project_root, std::string_view page_url, const json::Value& input,
                                 ValueCallback reply) {
  appearance::observe(shared_from_this(), app_->context().assets, project_root, page_url, input, std::move(reply));
}

}  // namespace qm::frame
