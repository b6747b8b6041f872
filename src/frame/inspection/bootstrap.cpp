// The Pencil bootstrap's plan, binding and capture. Locks are taken one at a time: a binding is
// copied out of the lease before the admission is consulted, and whatever is found is judged again
// under the lease lock before the lease is written, because the lease may change in between.
#include "frame/inspection/bootstrap.h"

#include <array>
#include <cmath>

#include "contract/geometry.h"
#include "contract/validation.h"
#include "frame/inspection/commands.h"
#include "frame/surface.h"
#include "support/struct_reader.h"

namespace qm::frame::inspection::bootstrap {

namespace {

// The order of these members is the order in which Plan::read hands the strings to Plan.
constexpr std::array<struct_reader::Member, 5> kMembers = {
    {{"id", true}, {"sessionId", true}, {"revision", true}, {"groupId", true}, {"tag", true}}};

// A textual UUID is 32 hex digits and four dashes.
constexpr std::size_t kUuidBytes = 36;
// A group id is this prefix followed by a lowercase UUID, 48 bytes in all.
constexpr std::string_view kGroupPrefix = "stage-probe-";
// Farthest coordinate and largest size of a proven frame, in CSS pixels.
constexpr double kLimit = 32768.0;

// True when the island is an object whose "groupIds" array contains the group as a string.
bool names_group(const json::Value& island, std::string_view group) {
  if (!island.is_object()) return false;
  const json::Value* ids = island.get_object().if_contains("groupIds");
  if (ids == nullptr || !ids->is_array()) return false;
  for (const json::Value& id : ids->get_array()) {
    if (id.is_string() && id.get_string() == group) return true;
  }
  return false;
}

// The probe's result proves the plan's frame: it measured the plan's group, exactly one island
// holds that group, the group is that island's only one, and its bounds are a real rectangle.
bool proves(json::Object& result, const Plan& plan) {
  const json::Value* measured = result.if_contains("measuredBootstrap");
  const bool measured_ours = measured != nullptr && measured->is_string() && measured->get_string() == plan.group_id;
  // The marker is erased whether or not it matches, so it never appears in what attest returns.
  result.erase("measuredBootstrap");
  if (!measured_ours) return false;
  const json::Value* islands = result.if_contains("islands");
  if (islands == nullptr || !islands->is_array()) return false;
  const json::Value* found = nullptr;
  for (const json::Value& island : islands->get_array()) {
    if (!names_group(island, plan.group_id)) continue;
    // A second island naming the group makes the proof ambiguous, so it fails.
    if (found != nullptr) return false;
    found = &island;
  }
  if (found == nullptr) return false;
  // `found` passed names_group, so "groupIds" exists and is an array.
  const json::Array& ids = found->get_object().at("groupIds").get_array();
  if (ids.size() != 1) return false;
  const json::Value* bounds = found->get_object().if_contains("bounds");
  if (bounds == nullptr) return false;
  const auto rect = contract::frame::HostRect::deserialize(*bounds);
  return rect && proven_bounds(*rect);
}

}  // namespace

// Example: "123e4567-e89b-12d3-a456-426614174000" passes. The same text in uppercase, or with a
// dash moved from position 8, fails.
bool lower_uuid(std::string_view text) {
  if (text.size() != kUuidBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool known_tag(std::string_view tag) {
  // The root elements a drawing frame or a Pan component may be rendered in.
  constexpr std::array<std::string_view, 7> kTags = {"div", "main", "aside", "header", "footer", "section", "article"};
  for (const std::string_view t : kTags) {
    if (tag == t) return true;
  }
  return false;
}

// Written so that NaN fails.
bool proven_bounds(const contract::frame::HostRect& r) {
  // The bounds are inclusive: x −32768 passes. Example: a rect at (−100, 20) sized 300 x 200
  // passes, while a width of 0 or 40000 fails.
  return std::fabs(r.x) <= kLimit && std::fabs(r.y) <= kLimit && r.width > 0 && r.width <= kLimit && r.height > 0 &&
         r.height <= kLimit;
}

// Every member must be present and be a string. A single missing or non-string member refuses the
// whole plan.
std::optional<Plan> Plan::read(const json::Value& value) {
  const auto m = struct_reader::read(value, kMembers);
  if (!m) return std::nullopt;
  std::array<std::string, 5> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const json::Value* member = (*m)[i];
    if (member == nullptr || !member->is_string()) return std::nullopt;
    texts[i] = std::string(member->get_string());
  }
  return Plan{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]), std::move(texts[4])};
}

bool Plan::is_valid() const {
  using contract::validation::identifier;
  const bool group = group_id.size() == kGroupPrefix.size() + kUuidBytes && group_id.starts_with(kGroupPrefix) &&
                     lower_uuid(std::string_view(group_id).substr(kGroupPrefix.size()));
  return lower_uuid(id) && identifier(session_id) && identifier(revision) && group && known_tag(tag);
}

// The answer is the draft runtime that owns the URL, together with the admission generation read
// under the same lock. A query or fragment, another root, the primary runtime, or a URL that is
// not a site document gives none.
std::optional<std::pair<Runtime, std::uint64_t>> actual_owner(const RuntimeAdmission& admission, std::string_view root,
                                                              const url::Url& url) {
  if (url.query || url.fragment) return std::nullopt;
  if (!admission.root() || *admission.root() != root) return std::nullopt;
  const auto owner = admission.owner(url);
  // The bootstrap only ever works on the draft runtime's pages.
  if (!owner || admission.is_primary(*owner) || owner->project_root != root || !owner->is_site_document(url)) {
    return std::nullopt;
  }
  return std::pair(*owner, admission.generation());
}

// The bound URL text must match exactly, and the owner must be the same runtime under the same
// admission generation, so any readmission invalidates the binding.
bool Binding::admits(const RuntimeAdmission& admitted, const Runtime& runtime, std::string_view url_text) const {
  if (url.href != url_text) return false;
  const auto owner = actual_owner(admitted, root, url);
  return owner && owner->first == runtime && owner->second == admission;
}

// Malformed input fails with kNotVerified, and ownership or lease mismatches fail with
// kReopenPencil. The admission is read first and its lock is released before the lease lock is
// taken. The lease is written only when its id matches the plan and it has no bootstrap or pan
// yet. The binding starts with no document generation pinned, and attest pins one.
Result<void> register_plan(Surface& surface, std::string_view root, std::string_view page_url,
                           const json::Value& value) {
  const auto plan = Plan::read(value);
  if (!plan) return fail(std::string(kNotVerified));
  const auto url = runtime::loopback(page_url);
  // The loopback URL must round-trip to exactly the text given, so the binding stores the same
  // href that later calls compare.
  if (!url || url->href != page_url || page_url.size() > kMaxUrlBytes) return fail(std::string(kNotVerified));
  if (!plan->is_valid()) return fail(std::string(kNotVerified));
  const auto owner = surface.runtime_admission().with([&](RuntimeAdmission& a) { return actual_owner(a, root, *url); });
  if (!owner || !*owner) return fail(std::string(kReopenPencil));
  const std::uint64_t admission = (*owner)->second;
  const auto bound = surface.lease().with([&](std::optional<Lease>& lease) {
    if (!lease || lease->id != plan->id || lease->bootstrap || lease->pan) return false;
    lease->bootstrap = Binding{std::nullopt, *plan, std::string(root), *url, admission};
    return true;
  });
  if (!bound || !*bound) return fail(std::string(kReopenPencil));
  return {};
}

// A missing or different lease fails with kChanged, a lease with no binding answers empty, and a
// binding that is no longer admitted fails with kReopenPencil. The binding is copied out before
// the admission lock is taken.
Result<std::optional<Binding>> stage_bootstrap(Surface& surface, std::string_view lease_id, const Runtime& runtime,
                                               std::string_view url_text) {
  const auto read = surface.lease().with([&](std::optional<Lease>& lease) -> std::optional<std::optional<Binding>> {
    if (!lease || lease->id != lease_id) return std::nullopt;
    return lease->bootstrap;
  });
  // The outer empty means the lock failed, and the inner empty means the lease is gone or
  // different.
  if (!read || !*read) return fail(std::string(kChanged));
  const std::optional<Binding>& binding = **read;
  if (!binding) return std::optional<Binding>{};
  const bool admitted =
      surface.runtime_admission().with([&](RuntimeAdmission& a) { return binding->admits(a, runtime, url_text); }).value_or(false);
  if (!admitted) return fail(std::string(kReopenPencil));
  return binding;
}

Result<std::optional<Capture>> Capture::start(Surface& surface, std::string_view lease_id, std::string_view label,
                                              const Runtime& runtime, std::string_view url_text,
                                              const SharedStageDocument& document, bool inspect) {
  auto binding = stage_bootstrap(surface, lease_id, runtime, url_text);
  if (!binding) return fail(std::move(binding.error()));
  if (!*binding) return std::optional<Capture>{};
  const auto read = document->with([&](StageDocument& d) { return d.generation_at(url_text); });
  // A failed lock on the document counts as no generation.
  const std::optional<std::uint64_t> current = read ? *read : std::nullopt;
  const auto& pinned = (*binding)->generation;
  // A pinned binding needs the same document generation, while an unpinned one is allowed only
  // when inspecting. Example: pinned 3 and current 4 fails.
  const bool allowed = pinned ? current == pinned : inspect;
  if (!allowed) return fail(std::string(kReopenPencil));
  return std::optional<Capture>(Capture{std::move(**binding), current, runtime, std::string(label), document});
}

// Answers an error text or none. It checks that the binding is unchanged, that the document
// generation is the one captured at start, and that the live preview still has the same label and
// URL and is in play mode.
std::optional<std::string> Capture::require_current(Surface& surface, std::string_view lease_id) const {
  auto now = stage_bootstrap(surface, lease_id, runtime, binding.url.href);
  if (!now) return std::move(now.error());
  if (!*now || **now != binding) return std::string(kReopenPencil);
  const auto same_document = document->with([&](StageDocument& d) { return d.generation_at(binding.url.href) == generation; });
  if (!same_document || !*same_document) return std::string(kReopenPencil);
  const auto same_frame = surface.live().with([&](std::optional<Live>& live) {
    return live && live->webview && live->webview->label() == label && live->location.href == binding.url.href &&
           live->play_mode;
  });
  if (!same_frame || !*same_frame) return std::string(kReopenPencil);
  return std::nullopt;
}

// The probe receives only the group id and the tag to measure.
json::Value Capture::input() const {
  return json::Object{{"groupId", binding.plan.group_id}, {"tag", binding.plan.tag}};
}

Result<json::Value> Capture::attest(Surface& surface, std::string_view lease_id, json::Value result) const {
  if (auto stale = require_current(surface, lease_id)) return fail(std::move(*stale));
  // The probe did not measure yet: the page asks again.
  if (result.is_null()) return result;
  if (!result.is_object() || !proves(result.get_object(), binding.plan)) return fail(std::string(kNotVerified));
  const Plan& p = binding.plan;
  // The proven plan and URL are echoed back under "bootstrap" alongside the probe's islands.
  result.get_object()["bootstrap"] = json::Object{{"id", p.id},           {"sessionId", p.session_id},
                                                  {"revision", p.revision}, {"groupId", p.group_id},
                                                  {"tag", p.tag},         {"url", binding.url.href}};
  const auto pinned = surface.lease().with([&](std::optional<Lease>& lease) {
    // The generation is pinned only if the lease still holds this exact binding, since the lease
    // may have changed after require_current.
    if (!lease || lease->id != lease_id || !lease->bootstrap || *lease->bootstrap != binding) return false;
    lease->bootstrap->generation = generation;
    return true;
  });
  if (!pinned || !*pinned) return fail(std::string(kReopenPencil));
  return result;
}

}  // namespace qm::frame::inspection::bootstrap
