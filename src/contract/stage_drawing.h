#pragma once
// The drawings that objects layers carry (pencil paths, rectangles, texts), the selected drawing,
// and the field rules shared by every id and text of the drawing stage's messages.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contract/geometry.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::contract::stage {

// Longest drawing, layer or group id.
inline constexpr std::size_t kStageIdMax = 64;
// Pencil paths: two points make the shortest stroke; 2048 bounds the work per drawing.
inline constexpr std::size_t kPencilPointsMin = 2;
inline constexpr std::size_t kPencilPointsMax = 2048;
// Longest drawing text, in UTF-16 code units (what the page counts).
inline constexpr std::size_t kDrawingTextUnitsMax = 256;
// Font sizes in CSS pixels.
inline constexpr double kFontSizeMin = 1.0;
inline constexpr double kFontSizeMax = 1024.0;
// The name of an island's own page content, never the id of a layer or group.
inline constexpr std::string_view kContentLayerId = "content";

// Stage id rule: 1 to 64 bytes of ASCII letters, digits, "-" and "_", with no rule for the first
// byte ("." and ":" are refused, unlike the identifier rule).
constexpr bool valid_stage_id(std::string_view id) {
  if (id.empty() || id.size() > kStageIdMax) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// A layer or group id: the stage id rule, and not "content" (compared byte for byte).
constexpr bool valid_group_id(std::string_view id) { return valid_stage_id(id) && id != kContentLayerId; }

// "#" and six hexadecimal digits of either case; nothing else.
bool valid_color(std::string_view text);

// A drawing text: something other than blanks once both ends are trimmed, at most 256 UTF-16 code
// units in all, and no control character, C1 control, U+2028 or U+2029 anywhere. Bytes that are
// not UTF-8 are no characters and fail. The text is never changed.
bool valid_text(std::string_view text);

// One drawing of an objects layer. Coordinates are CSS pixels from the top-left corner of the
// bounds of the island that holds it.
struct IslandDrawing {
  struct Pencil {
    std::string id;
    std::vector<frame::HostPoint> points;  // in drawing order
    std::optional<std::string> color;      // stroke colour

    bool operator==(const Pencil&) const = default;
  };
  struct Rectangle {
    std::string id;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    std::optional<std::string> color;

    bool operator==(const Rectangle&) const = default;
  };
  struct Text {
    std::string id;
    double x = 0.0;
    double y = 0.0;
    std::string text;
    std::optional<double> font_size;  // "fontSize"

    bool operator==(const Text&) const = default;
  };

  std::variant<Pencil, Rectangle, Text> shape;

  // Tagged by "kind" ("pencil", "rectangle", "text"): an object, or an array of the kind and its
  // members in order with the last (colour, font size) optional. No ranges are checked here.
  static Result<IslandDrawing> deserialize(const json::Value& v);
  // An object with "kind" and the kind's members; an absent colour or font size is left out.
  json::Value serialize() const;

  const std::string& id() const;
  bool is_valid() const;

  // The same drawing: same kind and every member equal (numbers as doubles, so 0 equals -0; an
  // absent colour differs from any colour). Copies are deep.
  bool operator==(const IslandDrawing&) const = default;
};

// The one selected drawing, by island, group (layer) and drawing id.
struct SelectedDrawing {
  std::string island_id;   // "islandId"
  std::string group_id;    // "groupId"
  std::string drawing_id;  // "drawingId"

  // {"islandId", "groupId", "drawingId"} or an array of the three strings in that order.
  static Result<SelectedDrawing> deserialize(const json::Value& v);
  // The same, straight from one JSON text.
  static Result<SelectedDrawing> deserialize_text(std::string_view text);
  json::Value serialize() const;

  bool operator==(const SelectedDrawing&) const = default;
};

}  // namespace qm::contract::stage
