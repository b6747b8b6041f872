/*
 * Reads, checks and writes the drawings of an island's objects layers, and the selected drawing.
 * IslandDrawing::deserialize reads the "kind" tag and passes the value to read_pencil,
 * read_rectangle or read_text, which check member types only. is_valid applies the stage id rule
 * to the drawing's id and then the range rules of its kind. valid_text walks the UTF-8 once,
 * counting UTF-16 units and looking for a non-blank character. SelectedDrawing only reads and
 * writes three strings; its ids are not checked here.
 */
#include "contract/stage_drawing.h"

#include <array>
#include <cstdint>

#include "support/utf8.h"
#include "support/wire.h"

namespace qm::contract::stage {

namespace {

constexpr std::array<std::string_view, 3> kPencilMembers = {"id", "points", "color"};
constexpr std::array<std::string_view, 6> kRectangleMembers = {"id", "x", "y", "width", "height", "color"};
constexpr std::array<std::string_view, 5> kTextMembers = {"id", "x", "y", "text", "fontSize"};
constexpr std::array<std::string_view, 3> kSelectedMembers = {"islandId", "groupId", "drawingId"};

constexpr std::size_t kColorLength = 7;  // "#" and six hexadecimal digits

// The white space trimmed from both ends of a drawing text before the blank test (U+0085 is not
// among them).
constexpr bool is_blank(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Refused anywhere in a text: C0 controls (tab and line feed included), DEL, the C1 range, and
// U+2028 and U+2029. Tab is therefore refused here before the blank test ever sees it.
constexpr bool is_forbidden(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// An absent colour passes; a present one must match valid_color.
bool valid_optional_color(const std::optional<std::string>& color) { return !color || valid_color(*color); }

bool valid_pencil(const IslandDrawing::Pencil& p) {
  // Checking the size first keeps front() from running on an empty list.
  if (p.points.size() < kPencilPointsMin || p.points.size() > kPencilPointsMax) return false;
  const frame::HostPoint& first = p.points.front();
  // A stroke must move. Points (5,5),(5,5) leave moves false and fail, while (5,5),(6,5) pass. One
  // point out of range fails the whole path.
  bool moves = false;
  for (const frame::HostPoint& point : p.points) {
    if (!frame::in_point_range(point.x, point.y)) return false;
    if (point.x != first.x || point.y != first.y) moves = true;
  }
  return moves && valid_optional_color(p.color);
}

// Unlike in_size_range, this rejects zero, so a rectangle of width 0 is refused. NaN fails both
// comparisons.
constexpr bool positive_size(double size) { return size > 0.0 && size <= frame::kSizeLimit; }

bool valid_rectangle(const IslandDrawing::Rectangle& r) {
  return frame::in_point_range(r.x, r.y) && positive_size(r.width) && positive_size(r.height) &&
         valid_optional_color(r.color);
}

bool valid_text_drawing(const IslandDrawing::Text& t) {
  if (!frame::in_point_range(t.x, t.y) || !valid_text(t.text)) return false;
  // An absent font size passes; a present one must lie from 1 to 1024 inclusive.
  return !t.font_size || (*t.font_size >= kFontSizeMin && *t.font_size <= kFontSizeMax);
}

std::optional<std::string> read_string(const json::Value* v) { return wire::string(v); }
std::optional<double> read_number(const json::Value* v) { return wire::number(v); }

Result<IslandDrawing> refused() { return fail("The drawing does not read."); }

Result<IslandDrawing> read_pencil(const json::Value& v) {
  // The outer optional of color reports a read failure, and the inner one whether a colour was
  // given.
  const auto m = wire::variant(v, kPencilMembers, 2);
  if (!m) return refused();
  auto id = wire::string((*m)[0]);
  auto points = wire::list<frame::HostPoint>((*m)[1], frame::HostPoint::deserialize);
  auto color = wire::defaulted<std::string>((*m)[2], read_string);
  if (!id || !points || !color) return refused();
  return IslandDrawing{IslandDrawing::Pencil{std::move(*id), std::move(*points), std::move(*color)}};
}

Result<IslandDrawing> read_rectangle(const json::Value& v) {
  const auto m = wire::variant(v, kRectangleMembers, 5);
  if (!m) return refused();
  auto id = wire::string((*m)[0]);
  const auto x = wire::number((*m)[1]);
  const auto y = wire::number((*m)[2]);
  const auto width = wire::number((*m)[3]);
  const auto height = wire::number((*m)[4]);
  auto color = wire::defaulted<std::string>((*m)[5], read_string);
  if (!id || !x || !y || !width || !height || !color) return refused();
  return IslandDrawing{IslandDrawing::Rectangle{std::move(*id), *x, *y, *width, *height, std::move(*color)}};
}

Result<IslandDrawing> read_text(const json::Value& v) {
  const auto m = wire::variant(v, kTextMembers, 4);
  if (!m) return refused();
  auto id = wire::string((*m)[0]);
  const auto x = wire::number((*m)[1]);
  const auto y = wire::number((*m)[2]);
  auto text = wire::string((*m)[3]);
  const auto font_size = wire::defaulted<double>((*m)[4], read_number);
  if (!id || !x || !y || !text || !font_size) return refused();
  return IslandDrawing{IslandDrawing::Text{std::move(*id), *x, *y, std::move(*text), *font_size}};
}

}  // namespace

bool valid_color(std::string_view text) {
  // The length must be exactly 7 bytes. "#1a2B3c" passes, while the short form "#abc" and
  // "1a2b3c4" (no hash) fail.
  if (text.size() != kColorLength || text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool valid_text(std::string_view text) {
  // One pass over the bytes: the UTF-16 length is counted without converting the text.
  bool has_content = false;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // utf8::decode moves i past what it reads. An invalid sequence gives no code point and fails
    // the text.
    const auto cp = utf8::decode(text, i);
    if (!cp || is_forbidden(*cp)) return false;
    // Code points above U+FFFF count as two units, so 128 such characters reach the 256-unit limit
    // and one more fails.
    units += *cp > 0xFFFF ? 2 : 1;
    // The limit is tested as the count grows, so an overlong text fails without being read to its
    // end.
    if (units > kDrawingTextUnitsMax) return false;
    if (!is_blank(*cp)) has_content = true;
  }
  // Needing something once blanks are trimmed from both ends is the same as needing one non-blank
  // character anywhere. "" and "  " fail, while " a " passes.
  return has_content;
}

Result<IslandDrawing> IslandDrawing::deserialize(const json::Value& v) {
  const auto kind = wire::tag(v);
  if (!kind) return refused();
  if (*kind == "pencil") return read_pencil(v);
  if (*kind == "rectangle") return read_rectangle(v);
  if (*kind == "text") return read_text(v);
  return refused();
}

json::Value IslandDrawing::serialize() const {
  // Keys go in ascending byte order, the order in which every stage object is written.
  json::Object o;
  if (const auto* p = std::get_if<Pencil>(&shape)) {
    // An optional member is emitted only when present, and first, because "color" and "fontSize"
    // sort before "id".
    if (p->color) o.emplace("color", *p->color);
    o.emplace("id", p->id);
    o.emplace("kind", "pencil");
    json::Array points;
    points.reserve(p->points.size());
    for (const frame::HostPoint& point : p->points) points.push_back(point.serialize());
    o.emplace("points", std::move(points));
  } else if (const auto* r = std::get_if<Rectangle>(&shape)) {
    if (r->color) o.emplace("color", *r->color);
    o.emplace("height", r->height);
    o.emplace("id", r->id);
    o.emplace("kind", "rectangle");
    o.emplace("width", r->width);
    o.emplace("x", r->x);
    o.emplace("y", r->y);
  } else {
    // Text is the only alternative left, so std::get cannot throw here.
    const auto& t = std::get<Text>(shape);
    if (t.font_size) o.emplace("fontSize", *t.font_size);
    o.emplace("id", t.id);
    o.emplace("kind", "text");
    o.emplace("text", t.text);
    o.emplace("x", t.x);
    o.emplace("y", t.y);
  }
  return o;
}

const std::string& IslandDrawing::id() const {
  // The reference points into shape, so it lasts only while this drawing keeps the same
  // alternative.
  return std::visit([](const auto& drawing) -> const std::string& { return drawing.id; }, shape);
}

bool IslandDrawing::is_valid() const {
  // Drawing ids take the stage id rule rather than the group rule, so "content" is accepted as a
  // drawing id.
  if (!valid_stage_id(id())) return false;
  if (const auto* p = std::get_if<Pencil>(&shape)) return valid_pencil(*p);
  if (const auto* r = std::get_if<Rectangle>(&shape)) return valid_rectangle(*r);
  return valid_text_drawing(std::get<Text>(shape));
}

Result<SelectedDrawing> SelectedDrawing::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kSelectedMembers);
  if (!m) return fail("The selected drawing does not read.");
  auto island_id = wire::string((*m)[0]);
  auto group_id = wire::string((*m)[1]);
  auto drawing_id = wire::string((*m)[2]);
  if (!island_id || !group_id || !drawing_id) return fail("The selected drawing does not read.");
  return SelectedDrawing{std::move(*island_id), std::move(*group_id), std::move(*drawing_id)};
}

// A text that is not JSON and a value of the wrong shape give the same message.
Result<SelectedDrawing> SelectedDrawing::deserialize_text(std::string_view text) {
  const auto v = json::read(text);
  if (!v) return fail("The selected drawing does not read.");
  return deserialize(*v);
}

json::Value SelectedDrawing::serialize() const {
  json::Object o;
  o.reserve(3);
  // Keys are written in byte order: "drawingId", "groupId", "islandId".
  o.emplace("drawingId", drawing_id);
  o.emplace("groupId", group_id);
  o.emplace("islandId", island_id);
  return o;
}

}  // namespace qm::contract::stage
