/*
 * Reads a saved page's design tokens or structure in a passive page reader. `owned_page` admits
 * the request on the reader thread, and `read_on_main` re-checks it with `still_owned` before
 * starting `qm_read_passive_page`, with a heap `Pending` as the context. `observed` adopts that
 * object, copies the text within the mode's budget and hands it to `deliver` on a detached thread.
 * `deliver` checks ownership a third time, parses by mode and builds the receipt. A
 * `JsonCompletionSlot` lets only the first of the main-thread step and the posting-failure path
 * claim the reply.
 */
#include "capture/tokens_structure.h"

#include <utility>

#include "frame/surface.h"
#include "qm/page_reads.h"
#include "shell/app.h"
#include "support/threads.h"
#include "support/utf8.h"

namespace qm::frame::passive_observation {
namespace {

// Where the front end's build puts the two page scripts among the embedded assets.
constexpr std::string_view kTokenScript = "/page-scripts/tokens.js";
constexpr std::string_view kStructureScript = "/page-scripts/structure.js";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// What one read carries from the reader thread to the main thread, and from there through the
// platform to its completion.
struct Pending {
  std::shared_ptr<Surface> surface;
  Runtime runtime;
  std::uint64_t generation = 0;
  Mode mode = Mode::Tokens;
  // Null until `read_on_main` fills it from the slot.
  ValueCallback reply;
};

// The answer on a thread of its own: parsed, and delivered only while the page is still owned.
void deliver(const Pending& pending, Result<std::string> text) {
  // Ownership is checked before the text, so a stale page answers with the changed sentence even
  // when the read itself failed.
  if (!still_owned(pending.surface->runtime_admission(), pending.runtime, pending.generation)) {
    return pending.reply(fail(std::string(changed(pending.mode))));
  }
  if (!text) return pending.reply(fail(std::move(text.error())));
  auto value = Read::parse(pending.mode, *text);
  if (!value) return pending.reply(fail(std::move(value.error())));
  pending.reply(Read::receipt(pending.mode, pending.generation, std::move(*value)));
}

// The platform's answer (main thread): copied, then handed to a short thread.
void observed(void* context, const char* result, const char* failure) {
  // Adopts the object allocated in `read_on_main`; it is shared because both the thread and the
  // fallback call use it.
  std::shared_ptr<Pending> pending(static_cast<Pending*>(context));
  // Stays the answer when there is neither a failure nor a result, or when the result is over
  // budget; oversized text is dropped whole.
  Result<std::string> text = fail(std::string(kChoosePage));
  if (failure != nullptr) {
    text = fail(utf8::lossy(failure));
  } else if (result != nullptr) {
    const std::string_view given(result);
    if (given.size() <= budget(pending->mode)) text = std::string(given);
  }
  // The text is copied before the thread starts, so the worker does not depend on the platform's
  // `result` pointer.
  auto shared = std::make_shared<Result<std::string>>(std::move(text));
  // Without a thread the answer is made here rather than lost.
  if (!start_detached([pending, shared] { deliver(*pending, std::move(*shared)); })) {
    deliver(*pending, std::move(*shared));
  }
}

// The main-thread step: the second admission, then the platform's read.
void read_on_main(Pending pending, const JsonCompletionSlot& slot, const std::string& url, const std::string& origin,
                  std::uint32_t width, const std::string& script) {
  // An empty take means the reply was already claimed by the posting-failure path, so no read is
  // started.
  auto taken = slot.take();
  if (!taken) return;
  // Refused here, the answer is written from the main thread.
  if (!still_owned(pending.surface->runtime_admission(), pending.runtime, pending.generation)) {
    return (*taken)(fail(std::string(changed(pending.mode))));
  }
  // The reply is moved into the pending object only after the check passes; the heap copy carries
  // it to `observed`.
  pending.reply = std::move(*taken);
  // The same budget is passed to the platform and checked again in `observed` and `parse`.
  const std::size_t limit = budget(pending.mode);
  qm_read_passive_page(url.c_str(), origin.c_str(), width, script.c_str(), limit, new Pending(std::move(pending)),
                       observed);
}

}  // namespace

std::size_t budget(Mode mode) { return mode == Mode::Tokens ? kTokenBudget : kPageBudget; }

std::string_view changed(Mode mode) { return mode == Mode::Tokens ? kTokensChanged : kPageChanged; }

std::optional<OwnedPage> owned_page(const RuntimeAdmission& admission, std::string_view project_root,
                                    std::string_view page_url, std::uint64_t width) {
  auto url = runtime::loopback(page_url);
  // Unlike a cover, a read refuses any query or fragment and accepts only the two widths.
  if (!url || (width != kMobileWidth && width != kDesktopWidth) || url->query || url->fragment) return std::nullopt;
  const auto owner = admission.owner(*url);
  if (!owner || owner->project_root != project_root || !owner->is_site_document(*url)) return std::nullopt;
  // An empty primary generation refuses the page.
  const auto generation = admission.primary_generation(*owner);
  if (!generation) return std::nullopt;
  return OwnedPage{std::move(*url), *owner, *generation};
}

bool still_owned(Guarded<RuntimeAdmission>& admission, const Runtime& runtime, std::uint64_t generation) {
  return admission
      .with([&](const RuntimeAdmission& a) {
        // The later checks compare against the admission's current generation; any change since
        // admission refuses the answer.
        return a.primary() && *a.primary() == runtime && a.generation() == generation;
      })
      .value_or(false);
}

Result<json::Value> Read::parse(Mode mode, std::string_view text) {
  const std::string refused(kChoosePage);
  // The length is checked again here, so `parse` also refuses oversized text when it is called on
  // its own.
  if (text.size() > budget(mode)) return fail(refused);
  auto value = json::read(text);
  if (!value) return fail(refused);
  if (mode == Mode::Tokens) {
    // More than 40 rows is refused; the rows themselves are not inspected.
    if (!value->is_array() || value->get_array().size() > kMaxTokenRows) return fail(refused);
    return std::move(*value);
  }
  // Exactly the three keys, each of its kind; the elements themselves are not looked into.
  const auto* object = value->if_object();
  // Exactly three keys, so an extra key is refused even when all three expected keys are present.
  if (object == nullptr || object->size() != 3) return fail(refused);
  const auto* title = object->if_contains("title");
  const auto* truncated = object->if_contains("truncated");
  const auto* elements = object->if_contains("elements");
  if (title == nullptr || !title->is_string() || truncated == nullptr || !truncated->is_bool() || elements == nullptr ||
      !elements->is_array() || elements->get_array().size() > 1) {
    return fail(refused);
  }
  return std::move(*value);
}

json::Value Read::receipt(Mode mode, std::uint64_t generation, json::Value value) {
  if (mode == Mode::Page) return value;
  // Example: generation 7 with rows R gives {"generation": "7", "rows": R}. The generation is sent
  // as a decimal string.
  return json::Object{{"generation", std::to_string(generation)}, {"rows", std::move(value)}};
}

void read_owned_page(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets,
                     std::string_view project_root, std::string_view page_url, std::uint64_t width, Mode mode,
                     ValueCallback reply) {
  // Answers here are written at once, on the reader thread.
  const auto page = surface->runtime_admission().with([&](const RuntimeAdmission& admission) {
    return owned_page(admission, project_root, page_url, width);
  });
  // A poisoned lock and a refused page both answer kChoosePage.
  if (!page || !*page) return reply(fail(std::string(kChoosePage)));
  const OwnedPage& owned = **page;
  std::string url = owned.url.href;
  std::string origin = url::origin(owned.url);
  std::string script(shell::asset_text(assets, mode == Mode::Tokens ? kTokenScript : kStructureScript));
  // All three strings go to the platform as C strings, where an embedded NUL would cut them short.
  if (has_nul(url) || has_nul(origin) || has_nul(script)) return reply(fail(std::string(kChoosePage)));

  const JsonCompletionSlot slot(std::move(reply));
  Pending pending{surface, owned.runtime, owned.generation, mode, nullptr};
  const bool posted = shell::App::post([pending = std::move(pending), slot, url = std::move(url),
                                        origin = std::move(origin), width = static_cast<std::uint32_t>(width),
                                        script = std::move(script)]() mutable {
    read_on_main(std::move(pending), slot, url, origin, width, script);
  });
  if (!posted) {
    // Going through take means this answer is never given twice.
    if (auto taken = slot.take()) (*taken)(fail(std::string(changed(mode))));
  }
}

}  // namespace qm::frame::passive_observation

namespace qm::frame {

void Surface::read_owned_page(std::string_view project_root, std::string_view page_url, std::uint64_t width,
                              passive_observation::Mode mode, ValueCallback reply) {
  // The surface's own assets supply the page scripts.
  passive_observation::read_owned_page(shared_from_this(), assets(), project_root, page_url, width, mode,
                                       std::move(reply));
}

}  // namespace qm::frame
