// The native Pan plan, its binding to the lease and the measurement of the component root. Locks
// are taken one at a time in this order, each released before the next: admission, live frame,
// stage document, and (in the attestation) lease. The binding is always a copy; the attestation
// writes only when the lease still holds an equal one.
#include "frame/inspection/hand.h"

#include <array>

#include "contract/validation.h"
#include "frame/inspection/bootstrap.h"
#include "frame/surface.h"
#include "support/base64.h"
#include "support/struct_reader.h"

namespace qm::frame::inspection::hand {

namespace {

// The readers below take struct_reader's result by position in these lists: (*m)[0] is the first
// name listed, so reordering a list changes which field each index reads.
constexpr std::array<struct_reader::Member, 3> kCallerMembers = {{{"file"}, {"revision"}, {"location"}}};
constexpr std::array<struct_reader::Member, 3> kIslandMembers = {{{"file"}, {"tag"}, {"locations"}}};
constexpr std::array<struct_reader::Member, 5> kPlanMembers = {
    {{"id"}, {"sessionId"}, {"revision"}, {"caller"}, {"island"}}};

// A caller location is this prefix, a component name, a colon and a call number, as in
// "component:Card:3".
constexpr std::string_view kComponentPrefix = "component:";
// A caller revision is exactly 64 lower-case hexadecimal digits; upper case fails.
constexpr std::size_t kRevisionDigits = 64;
constexpr std::size_t kMaxNameBytes = 96;
constexpr std::size_t kMaxCallNumberDigits = 8;
constexpr std::size_t kMaxLineDigits = 7;
constexpr std::size_t kMaxLocations = 8;
// The island id and frame id of the one island a Pan scene shows.
constexpr std::string_view kLayerless = "layerless-1";

// None for an absent member (a null pointer) or for a value that is not a JSON string.
std::optional<std::string> text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// From 1 to `most` ASCII digits, leading zeros allowed: "007" passes with most 8, while "" and
// "+7" fail.
bool digits(std::string_view s, std::size_t most) {
  if (s.empty() || s.size() > most) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Up to 96 bytes; the first is a letter, "_" or "$", and the rest may also be digits, "-" and ".":
// "my-card.v2" passes, "2card" fails.
bool component_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (!ascii_letter(name[0]) && name[0] != '_' && name[0] != '$') return false;
  for (const char c : name.substr(1)) {
    const bool ok = ascii_letter(c) || (c >= '0' && c <= '9') || c == '$' || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool lower_hex(std::string_view s) {
  if (s.size() != kRevisionDigits) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A path's components: "/" for a leading separator, then every name between separators; empty
// names (doubled or trailing separators) and "." are dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  // The `<=` reads the part after the last separator too: "/a//b/" gives "/", "a", "b", because
  // the doubled and trailing separators leave empty parts, which are dropped.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// The live frame as a Pan binding judges it.
struct Frame {
  std::shared_ptr<shell::Webview> webview;
  SharedStageDocument document;
};

}  // namespace

// Every member must be a JSON string; any other value gives none, never a partial Caller.
std::optional<Caller> Caller::read(const json::Value& value) {
  const auto m = struct_reader::read(value, kCallerMembers);
  if (!m) return std::nullopt;
  auto file = text((*m)[0]);
  auto revision = text((*m)[1]);
  auto location = text((*m)[2]);
  if (!file || !revision || !location) return std::nullopt;
  return Caller{std::move(*file), std::move(*revision), std::move(*location)};
}

std::optional<Island> Island::read(const json::Value& value) {
  const auto m = struct_reader::read(value, kIslandMembers);
  if (!m) return std::nullopt;
  auto file = text((*m)[0]);
  auto tag = text((*m)[1]);
  const json::Value* list = (*m)[2];
  if (!file || !tag || list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> locations;
  for (const json::Value& v : list->get_array()) {
    auto location = text(&v);
    if (!location) return std::nullopt;
    locations.push_back(std::move(*location));
  }
  return Island{std::move(*file), std::move(*tag), std::move(locations)};
}

std::optional<Plan> Plan::read(const json::Value& value) {
  const auto m = struct_reader::read(value, kPlanMembers);
  if (!m) return std::nullopt;
  auto id = text((*m)[0]);
  auto session = text((*m)[1]);
  auto revision = text((*m)[2]);
  if (!id || !session || !revision || (*m)[3] == nullptr || (*m)[4] == nullptr) return std::nullopt;
  auto caller = Caller::read(*(*m)[3]);
  auto island = Island::read(*(*m)[4]);
  if (!caller || !island) return std::nullopt;
  return Plan{std::move(*id), std::move(*session), std::move(*revision), std::move(*caller), std::move(*island)};
}

bool caller_location(std::string_view location) {
  if (!location.starts_with(kComponentPrefix)) return false;
  const std::string_view rest = location.substr(kComponentPrefix.size());
  // Splitting at the last colon leaves everything before it as the name, so a name holding ":"
  // still fails component_name.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  return component_name(rest.substr(0, colon)) && digits(rest.substr(colon + 1), kMaxCallNumberDigits);
}

bool island_location(std::string_view location) {
  // The first colon splits two runs of 1 to 7 digits: "12:4" passes, and "12:4:1" fails because
  // "4:1" is not all digits.
  const std::size_t colon = location.find(':');
  if (colon == std::string_view::npos) return false;
  return digits(location.substr(0, colon), kMaxLineDigits) && digits(location.substr(colon + 1), kMaxLineDigits);
}

// An absolute path with no NUL, strictly inside `root` by components, without "..", whose last
// name ends in ".astro". With root "/p", "/p/./src//A.astro" passes, while "/pq/A.astro" fails on
// "pq".
bool source_path(std::string_view root, std::string_view path) {
  if (path.size() > kMaxSourcePathBytes || path.find('\0') != std::string_view::npos) return false;
  if (!path.starts_with('/')) return false;
  const auto inside = components(root);
  const auto parts = components(path);
  // Strictly inside: the root's components first, then at least the file's own name.
  if (inside.empty() || parts.size() <= inside.size() || !std::equal(inside.begin(), inside.end(), parts.begin())) {
    return false;
  }
  // A ".." anywhere is refused, even when the path would resolve back inside the root.
  for (const std::string_view part : parts) {
    if (part == "..") return false;
  }
  const std::string_view name = parts.back();
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "astro";
}

// The lease id must be a lower-case UUID, both files must be distinct .astro sources under the
// root, and the island's tag must be one that known_tag accepts.
bool Plan::valid(std::string_view root) const {
  using contract::validation::identifier;
  if (!bootstrap::lower_uuid(id) || !identifier(session_id) || !identifier(revision)) return false;
  if (!source_path(root, caller.file) || !source_path(root, island.file) || caller.file == island.file) return false;
  if (!lower_hex(caller.revision) || !caller_location(caller.location)) return false;
  if (!bootstrap::known_tag(island.tag)) return false;
  if (island.locations.empty() || island.locations.size() > kMaxLocations) return false;
  for (const std::string& l : island.locations) {
    if (!island_location(l)) return false;
  }
  return true;
}

// An owner is given only when the admitted root is `root`, the URL has no query or fragment, and
// the primary runtime serves it as a site document; it is paired with the admission's current
// generation.
std::optional<std::pair<Runtime, std::uint64_t>> owner(const RuntimeAdmission& admission, std::string_view root,
                                                       const url::Url& url) {
  if (url.query || url.fragment) return std::nullopt;
  if (!admission.root() || *admission.root() != root) return std::nullopt;
  const auto found = admission.owner(url);
  // Pan only ever works on the primary runtime's pages.
  if (!found || !admission.primary() || *found != *admission.primary() || found->project_root != root ||
      !found->is_site_document(url)) {
    return std::nullopt;
  }
  return std::pair(*found, admission.generation());
}

// A new admission generation or a different owning runtime unbinds the plan, even for the same
// URL.
bool Binding::matches(const RuntimeAdmission& admitted) const {
  const auto found = owner(admitted, root, url);
  return found && found->first == runtime && found->second == admission;
}

// Each `with` releases its lock before the next is taken. Any disagreement among the admission,
// the live record, the webview's URL and the stage document gives kReopen; no generation yet for
// this URL gives success with no Document.
Result<std::optional<Document>> Binding::generation(Surface& surface) const {
  const auto admitted = surface.runtime_admission().with([&](RuntimeAdmission& a) { return matches(a); });
  if (!admitted || !*admitted) return fail(std::string(kReopen));
  const auto frame = surface.live().with([&](std::optional<Live>& live) -> std::optional<Frame> {
    if (!live || !live->webview || live->location.href != url.href || live->runtime != runtime || !live->play_mode ||
        live->generated_island) {
      return std::nullopt;
    }
    return Frame{live->webview, live->stage_document};
  });
  if (!frame || !*frame) return fail(std::string(kReopen));
  const Frame& f = **frame;
  // The webview's own URL is checked as well as the live record, so a frame that has navigated
  // away is refused.
  const auto shown = f.webview->url();
  if (!shown || *shown != url.href) return fail(std::string(kReopen));
  const auto at = f.document->with([&](StageDocument& d) { return d.generation_at(url.href); });
  if (!at) return fail(std::string(kReopen));
  if (!*at) return std::optional<Document>{};
  return std::optional<Document>(Document{f.webview->label(), **at});
}

// A measurement holds only for the exact document it was taken on: a document with another label
// or generation gives kReopen, as does a page without a generation yet.
Result<Measurement> Binding::current(Surface& surface) const {
  auto document = generation(surface);
  if (!document) return fail(std::move(document.error()));
  if (!measurement || !*document || (*document)->label != measurement->label ||
      (*document)->generation != measurement->generation) {
    return fail(std::string(kReopen));
  }
  return *measurement;
}

// The scene must carry this plan's session and revision and a single island whose id and frame id
// are both "layerless-1", with no layers and bounds equal to the measured ones.
bool Binding::scene_matches(const contract::stage::StageScene& scene, const Measurement& m) const {
  if (scene.session_id != plan.session_id || scene.revision != plan.revision || scene.islands.size() != 1) return false;
  const contract::stage::StageIsland& island = scene.islands.front();
  return island.id == kLayerless && island.frame_id == kLayerless && island.bounds == m.bounds && island.layers.empty();
}

// The size limit applies to the base64 text, which is about four thirds the length of the written
// caller JSON.
Result<json::Value> Inspection::input() const {
  const Caller& c = binding.plan.caller;
  const std::string call =
      base64::encode(json::write(json::Object{{"file", c.file}, {"revision", c.revision}, {"location", c.location}}));
  if (call.size() > kMaxCallBytes) return fail(std::string(kNotVerified));
  const Island& i = binding.plan.island;
  json::Array locations;
  for (const std::string& l : i.locations) locations.emplace_back(l);
  return json::Value(json::Object{
      {"hand", json::Object{{"call", call}, {"file", i.file}, {"tag", i.tag}, {"locations", std::move(locations)}}}});
}

// The document is read again after the probe has answered, so an answer that comes from an older
// document is refused.
Result<json::Value> Inspection::attest(Surface& surface, json::Value result) const {
  if (!document) return fail(std::string(kReopen));
  auto now = binding.generation(surface);
  if (!now) return fail(std::move(now.error()));
  if (*now != document) return fail(std::string(kReopen));
  std::optional<contract::frame::HostRect> bounds;
  if (result.is_object()) {
    json::Object& o = result.get_object();
    if (const json::Value* measured = o.if_contains("measuredHand")) {
      auto rect = contract::frame::HostRect::deserialize(*measured);
      if (rect && bootstrap::proven_bounds(*rect)) bounds = *rect;
      // The measured member is removed whether or not it was proven; a successful reply carries
      // the plan's "hand" instead.
      o.erase("measuredHand");
    }
  }
  if (!bounds) return fail(std::string(kNotVerified));
  // The lease lock is taken last, and the measurement is written only while the lease still holds
  // a binding equal to this copy, so a binding replaced in the meantime is never overwritten.
  const auto stored = surface.lease().with([&](std::optional<Lease>& lease) {
    if (!lease || !lease->hand || *lease->hand != binding) return false;
    lease->hand->measurement = Measurement{document->label, document->generation, *bounds};
    return true;
  });
  if (!stored || !*stored) return fail(std::string(kReopen));
  const Plan& p = binding.plan;
  result.get_object()["hand"] =
      json::Object{{"id", p.id}, {"sessionId", p.session_id}, {"revision", p.revision}, {"bounds", bounds->serialize()}};
  return result;
}

}  // namespace qm::frame::inspection::hand
