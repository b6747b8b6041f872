/*
 * Reads, writes and checks the stage placement sent with "stage:place" and its parts, the content
 * regions and the dotted backdrop. Each deserialize pulls members by name through wire::structure
 * into fixed slots, reads every slot with a wire helper and fails as a whole if any slot fails;
 * serialize writes keys in ascending byte order and leaves absent optionals out. Reading checks
 * only shape and type. validated_content is the separate pass that applies bounds, limits and
 * containment and picks one of the two content forms. The packed form is Base64 of 16-byte
 * little-endian records, which content::unpack decodes and checks record by record.
 */
#include "contract/stage_placement.h"

#include <utility>

#include "support/base64.h"
#include "support/wire.h"

namespace qm::contract::stage {

namespace {

// Slot order for wire::structure: each deserializer reads slot i as the i-th name here, so slot 0
// is the bounds and slot 1 the interactive flag.
constexpr std::array<std::string_view, 2> kRegionMembers = {"bounds", "interactive"};
constexpr std::array<std::string_view, 4> kBackdropMembers = {"paper", "dot", "phaseX", "phaseY"};
// The slot order of a placement, which is also the order of its array form; only the first
// kPlacementRequiredMembers must be present, and the rest may be left off the end.
constexpr std::array<std::string_view, 11> kPlacementMembers = {
    "bounds",        "occluders",     "catalogueGhost", "layerControls",       "imageFrame", "backControl",
    "modeControls",  "canvasContent", "canvasContentPacked", "shellSpacePan",  "backdrop"};
// The array form of a placement needs only the bounds and the occluders.
constexpr std::size_t kPlacementRequiredMembers = 2;

// A colour is exactly four channels. A wrong count, a missing value or any channel that
// wire::unsigned_int does not read as a std::uint8_t refuses the whole colour.
std::optional<StageBackdrop::Rgba> read_rgba(const json::Value* v) {
  if (!v || !v->is_array() || v->get_array().size() != 4) return std::nullopt;
  StageBackdrop::Rgba out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto channel = wire::unsigned_int<std::uint8_t>(&v->get_array()[i]);
    if (!channel) return std::nullopt;
    out[i] = *channel;
  }
  return out;
}

json::Value write_rgba(const StageBackdrop::Rgba& rgba) {
  json::Array a;
  a.reserve(rgba.size());
  for (const std::uint8_t channel : rgba) a.emplace_back(static_cast<std::int64_t>(channel));
  return a;
}

std::optional<frame::HostRect> read_rect(const json::Value* v) {
  return wire::member<frame::HostRect>(v, frame::HostRect::deserialize);
}

std::optional<std::vector<frame::HostRect>> read_rects(const json::Value* v) {
  return wire::list<frame::HostRect>(v, frame::HostRect::deserialize);
}

std::optional<std::vector<StageContentRegion>> read_regions(const json::Value* v) {
  return wire::list<StageContentRegion>(v, StageContentRegion::deserialize);
}

// Both readers take a pointer so that they can be passed to wire::defaulted as its reader.
std::optional<std::string> read_string(const json::Value* v) { return wire::string(v); }
std::optional<StageBackdrop> read_backdrop(const json::Value* v) {
  return wire::member<StageBackdrop>(v, StageBackdrop::deserialize);
}

json::Array write_rects(const std::vector<frame::HostRect>& rects) {
  json::Array a;
  a.reserve(rects.size());
  for (const frame::HostRect& r : rects) a.push_back(r.serialize());
  return a;
}

// Touching edges are inside; the sums are plain double sums.
bool inside(const frame::HostRect& r, const frame::HostRect& bounds) {
  // Example: bounds {0, 0, 100, 50} and r {90, 10, 10, 5} give 90 + 10 = 100 <= 100 and 10 + 5 =
  // 15 <= 50, so r is inside.
  return r.x >= bounds.x && r.y >= bounds.y && r.x + r.width <= bounds.x + bounds.width &&
         r.y + r.height <= bounds.y + bounds.height;
}

// Control rectangles and content regions: valid, of positive size, inside the bounds.
bool valid_inner_rect(const frame::HostRect& r, const frame::HostRect& bounds) {
  // Zero width or height is refused here even when HostRect::is_valid passes; an occluder, by
  // contrast, only needs is_valid.
  return r.is_valid() && r.width > 0.0 && r.height > 0.0 && inside(r, bounds);
}

// The range is half-open, so a phase of exactly 16 is refused and a whole period must be given as
// 0.
constexpr bool valid_phase(double phase) { return phase >= 0.0 && phase < kDotGridPeriod; }

// Assembles a little-endian 32-bit word from four bytes: the bytes 01 02 00 00 give 0x0201, which
// is 513.
std::uint32_t word(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// Both members are required, and a region with either one missing or of the wrong type fails as a
// whole.
Result<StageContentRegion> StageContentRegion::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kRegionMembers);
  if (!m) return fail("The content region does not read.");
  const auto bounds = read_rect((*m)[0]);
  const auto interactive = wire::boolean((*m)[1]);
  if (!bounds || !interactive) return fail("The content region does not read.");
  return StageContentRegion{*bounds, *interactive};
}

json::Value StageContentRegion::serialize() const {
  // Keys go in ascending byte order, the order in which every stage object is written.
  json::Object o;
  o.reserve(2);
  o.emplace("bounds", bounds.serialize());
  o.emplace("interactive", interactive);
  return o;
}

// The phases are read as any number here; their range [0, kDotGridPeriod) is checked only by
// validated_content.
Result<StageBackdrop> StageBackdrop::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kBackdropMembers);
  if (!m) return fail("The stage backdrop does not read.");
  const auto paper = read_rgba((*m)[0]);
  const auto dot = read_rgba((*m)[1]);
  const auto phase_x = wire::number((*m)[2]);
  const auto phase_y = wire::number((*m)[3]);
  if (!paper || !dot || !phase_x || !phase_y) return fail("The stage backdrop does not read.");
  return StageBackdrop{*paper, *dot, *phase_x, *phase_y};
}

json::Value StageBackdrop::serialize() const {
  json::Object o;
  o.reserve(4);
  // "dot" goes before "paper" to keep ascending byte order, even though paper is slot 0 when
  // reading.
  o.emplace("dot", write_rgba(dot));
  o.emplace("paper", write_rgba(paper));
  o.emplace("phaseX", phase_x);
  o.emplace("phaseY", phase_y);
  return o;
}

Result<StagePlacement> StagePlacement::deserialize(const json::Value& v) {
  // Only the bounds and occluders must be present; an absent slot reaches the readers below as a
  // null pointer.
  const auto m = wire::structure(v, kPlacementMembers, kPlacementRequiredMembers);
  if (!m) return fail("The stage placement does not read.");
  const auto& slot = *m;
  const auto bounds = read_rect(slot[0]);
  auto occluders = read_rects(slot[1]);
  // The four rectangles that come and go with the page's controls read null as none; the other
  // optional members must hold a value of their type when they are given.
  const auto catalogue_ghost = wire::nullable<frame::HostRect>(slot[2], read_rect);
  const auto layer_controls = wire::nullable<frame::HostRect>(slot[3], read_rect);
  const auto image_frame = wire::nullable<frame::HostRect>(slot[4], read_rect);
  const auto back_control = wire::nullable<frame::HostRect>(slot[5], read_rect);
  const auto mode_controls = wire::defaulted<frame::HostRect>(slot[6], read_rect);
  auto canvas_content = wire::defaulted<std::vector<StageContentRegion>>(slot[7], read_regions);
  auto canvas_content_packed = wire::defaulted<std::string>(slot[8], read_string);
  // Defaulted to false; when given it must be a boolean.
  const auto shell_space_pan = slot[9] ? wire::boolean(slot[9]) : std::optional<bool>(false);
  const auto backdrop = wire::defaulted<StageBackdrop>(slot[10], read_backdrop);
  // Every slot is read before any is tested, and a single failed slot refuses the whole placement
  // with the same message.
  if (!bounds || !occluders || !catalogue_ghost || !layer_controls || !image_frame || !back_control ||
      !mode_controls || !canvas_content || !canvas_content_packed || !shell_space_pan || !backdrop) {
    return fail("The stage placement does not read.");
  }
  StagePlacement p;
  p.bounds = *bounds;
  p.occluders = std::move(*occluders);
  p.catalogue_ghost = *catalogue_ghost;
  p.layer_controls = *layer_controls;
  p.image_frame = *image_frame;
  p.back_control = *back_control;
  p.mode_controls = *mode_controls;
  p.canvas_content = std::move(*canvas_content);
  p.canvas_content_packed = std::move(*canvas_content_packed);
  p.shell_space_pan = *shell_space_pan;
  p.backdrop = *backdrop;
  return p;
}

// Absent optionals are left out rather than written as null. The emplace order follows ascending
// byte order, so "backControl" comes before "backdrop" because 'C' sorts below 'd'.
json::Value StagePlacement::serialize() const {
  json::Object o;
  o.reserve(kPlacementMembers.size());
  if (back_control) o.emplace("backControl", back_control->serialize());
  if (backdrop) o.emplace("backdrop", backdrop->serialize());
  o.emplace("bounds", bounds.serialize());
  // An empty list is still written as an empty array. A present but empty canvas_content therefore
  // stays present, and validated_content still refuses it alongside the packed form.
  if (canvas_content) {
    json::Array a;
    a.reserve(canvas_content->size());
    for (const StageContentRegion& region : *canvas_content) a.push_back(region.serialize());
    o.emplace("canvasContent", std::move(a));
  }
  if (canvas_content_packed) o.emplace("canvasContentPacked", *canvas_content_packed);
  if (catalogue_ghost) o.emplace("catalogueGhost", catalogue_ghost->serialize());
  if (image_frame) o.emplace("imageFrame", image_frame->serialize());
  if (layer_controls) o.emplace("layerControls", layer_controls->serialize());
  if (mode_controls) o.emplace("modeControls", mode_controls->serialize());
  o.emplace("occluders", write_rects(occluders));
  o.emplace("shellSpacePan", shell_space_pan);
  return o;
}

// Checks run in this order and the first failure refuses: bounds, backdrop phases, occluder count
// and validity, control rectangles inside the bounds, the single content form, then every region
// inside the bounds. Occluders need not lie inside the bounds. A placement with no content form
// passes with an owned empty list, which is not the same as a refusal.
std::optional<ValidatedContent> StagePlacement::validated_content() const {
  if (!bounds.is_valid()) return std::nullopt;
  if (backdrop && (!valid_phase(backdrop->phase_x) || !valid_phase(backdrop->phase_y))) return std::nullopt;
  if (occluders.size() > kOccludersMax) return std::nullopt;
  for (const frame::HostRect& occluder : occluders) {
    if (!occluder.is_valid()) return std::nullopt;
  }
  // Each present control must have positive size and lie wholly inside the bounds; absent controls
  // are skipped.
  for (const auto* control : {&catalogue_ghost, &layer_controls, &image_frame, &back_control, &mode_controls}) {
    if (*control && !valid_inner_rect(**control, bounds)) return std::nullopt;
  }

  std::optional<ValidatedContent> chosen;
  if (canvas_content) {
    // Both forms at once are refused, even with an empty list.
    if (canvas_content->size() > kListedRegionsMax || canvas_content_packed) return std::nullopt;
    // The borrowed value points into this placement's list, so the placement must stay alive and
    // unchanged while the result is used.
    chosen = ValidatedContent::borrowed(*canvas_content);
  } else if (canvas_content_packed) {
    // unpack applies its own length limits, so kListedRegionsMax governs only the listed form.
    auto unpacked = content::unpack(*canvas_content_packed);
    if (!unpacked) return std::nullopt;
    chosen = ValidatedContent::owned(std::move(*unpacked));
  } else {
    chosen = ValidatedContent::owned({});
  }

  // Packed regions have already passed unpack's edge checks in window units, but like listed
  // regions they must still fit inside the stage bounds.
  for (const StageContentRegion& region : chosen->regions()) {
    if (!valid_inner_rect(region.bounds, bounds)) return std::nullopt;
  }
  return chosen;
}

namespace content {

Result<std::vector<StageContentRegion>> unpack(std::string_view text) {
  // The cheap length tests come before any decoding.
  if (text.size() % 4 != 0 || text.size() > kPackedTextMax) return fail("The packed content does not read.");
  const auto bytes = base64::decode(text);
  // A trailing partial record refuses the whole text rather than being dropped.
  if (!bytes || bytes->size() % kRecordBytes != 0 || bytes->size() > kPackedBytesMax) {
    return fail("The packed content does not read.");
  }

  std::vector<StageContentRegion> regions;
  regions.reserve(bytes->size() / kRecordBytes);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  for (std::size_t at = 0; at < bytes->size(); at += kRecordBytes) {
    const std::uint32_t first = word(data + at);
    // Bit 31 of the first word is the interactive flag, so it is masked off before x0 is used as
    // an edge.
    const std::uint32_t x0 = first & ~kInteractiveBit;
    const std::uint32_t y0 = word(data + at + 4);
    const std::uint32_t x1 = word(data + at + 8);
    const std::uint32_t y1 = word(data + at + 12);
    // Each record needs positive width and height, with its far edges at most kEdgeMax; since x0 <
    // x1, the near edges are bounded too. Example: x0 = 256 and x1 = 768 give left 1.0 and right
    // 3.0, a width of 2 pixels.
    if (x0 >= x1 || y0 >= y1 || x1 > kEdgeMax || y1 > kEdgeMax) return fail("The packed content does not read.");
    // Every edge below 2^31 over 256 is exact in a double, and so are their differences.
    const double left = static_cast<double>(x0) / kEdgeUnitsPerPixel;
    const double top = static_cast<double>(y0) / kEdgeUnitsPerPixel;
    const double right = static_cast<double>(x1) / kEdgeUnitsPerPixel;
    const double bottom = static_cast<double>(y1) / kEdgeUnitsPerPixel;
    regions.push_back(StageContentRegion{frame::HostRect{left, top, right - left, bottom - top},
                                         (first & kInteractiveBit) != 0});
  }
  return regions;
}

}  // namespace content

}  // namespace qm::contract::stage
