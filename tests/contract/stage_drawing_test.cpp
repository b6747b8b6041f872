/*
 * Tests the drawing contract. This covers the id, colour and text rules that drawings and commits
 * share, and IslandDrawing, a variant over pencil, rectangle and text shapes, through its reader,
 * is_valid, equality and writer. It also covers SelectedDrawing, which names a drawing by three
 * ids. Reading accepts an object with named members in any order, or a positional array that
 * starts with the kind name, and checks only structure and types. Limits such as positive size,
 * point count and font size are left to is_valid.
 */
#include "contract/stage_drawing.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/stage_test_support.h"

namespace qm::contract::stage {
namespace {

using frame::HostPoint;

using namespace testing;

// Concatenates n copies of a multi-byte UTF-8 unit, which std::string(n, c) cannot build.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Colour and font size default to absent, which is what an omitted member reads back as. The
// builders fix the ids p1, r1 and t1, so rows differ only in what they test.
IslandDrawing pencil(std::vector<HostPoint> points, std::optional<std::string> color = std::nullopt) {
  return IslandDrawing{IslandDrawing::Pencil{"p1", std::move(points), std::move(color)}};
}
IslandDrawing rectangle(double x, double y, double w, double h, std::optional<std::string> color = std::nullopt) {
  return IslandDrawing{IslandDrawing::Rectangle{"r1", x, y, w, h, std::move(color)}};
}
// Text is always placed at 10, 20, so only the body and the font size vary.
IslandDrawing text(std::string body, std::optional<double> font_size = std::nullopt) {
  return IslandDrawing{IslandDrawing::Text{"t1", 10, 20, std::move(body), font_size}};
}

TEST(StageIdRule, Table) {
  // An id is 1 to 64 bytes of ASCII letters, digits, underscore and hyphen, and may start with a
  // hyphen. A dot, colon, space, slash or any non-ASCII byte fails.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"7", true},
      {"_", true},
      {"-lead", true},
      {"Mix_of-9_parts", true},
      {std::string(64, 'z'), true},
      {"", false},
      {std::string(65, 'z'), false},
      {"a.b", false},
      {"a:b", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_stage_id(id), ok) << id;
  // valid_group_id adds one exclusion to the id rule: the exact lowercase name content. Other case
  // or a longer word still passes.
  EXPECT_FALSE(valid_group_id("content"));
  EXPECT_TRUE(valid_group_id("Content"));
  EXPECT_TRUE(valid_group_id("contents"));
}

TEST(ValidColor, Table) {
  // A colour is exactly # followed by six hex digits in either case. The three-digit form, an
  // alpha channel, surrounding spaces and a missing # all fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"#ff6858", true}, {"#FF6858", true}, {"#aB09fE", true}, {"#ff685", false},   {"ff68580", false},
      {"#ff6858 ", false}, {" #ff6858", false}, {"#ff685g", false}, {"#fff", false}, {"#ff6858ff", false},
      {"", false},
  };
  for (const auto& [color, ok] : cases) EXPECT_EQ(valid_color(color), ok) << color;
}

TEST(ValidText, Table) {
  const std::string astral = "\xf0\x9f\x98\x80";  // U+1F600: two UTF-16 units
  // The limit is 256 UTF-16 units, not bytes or code points. 128 astral characters count 256 and
  // pass, and so do 256 two-byte characters. Blanks at the ends are kept, and a blank inside is
  // fine as long as something else is present.
  const std::vector<std::pair<std::string, const char*>> valid = {
      {"ok", "two letters"},
      {" ok ", "spaces at both ends are kept"},
      {std::string(256, 'a'), "256 letters"},
      {repeat(astral, 128), "128 characters above U+FFFF are 256 units"},
      {repeat("\xc3\xa9", 256), "256 two-byte characters are 256 units"},
      {"\xe3\x80\x80x\xe3\x80\x80", "ideographic spaces around a letter"},
      {"a\xc2\xa0" "b", "no-break space inside"},
  };
  for (const auto& [t, why] : valid) EXPECT_TRUE(valid_text(t)) << why;

  // Refused: empty text or only blanks, including the ideographic space, U+FEFF and other Unicode
  // spaces. Also refused are tabs and line feeds, C0 and C1 control characters, DEL, NUL and the
  // line and paragraph separators. So is anything over 256 units, and bytes that are not
  // well-formed UTF-8, such as an overlong form, an encoded surrogate or a cut-off sequence.
  const std::vector<std::pair<std::string, const char*>> invalid = {
      {"", "empty"},
      {"   ", "three spaces"},
      {repeat("\xe3\x80\x80", 3), "only U+3000"},
      {repeat("\xef\xbb\xbf", 2), "only U+FEFF"},
      {"\xc2\xa0\xe2\x80\x8a\xe2\x80\xaf", "only other blanks"},
      {"a\tb", "tab inside"},
      {"a\nb", "line feed inside"},
      {std::string(257, 'a'), "257 letters"},
      {repeat(astral, 128) + "a", "257 units"},
      {repeat(astral, 129), "129 characters above U+FFFF"},
      {"a\xc2\x85" "b", "U+0085"},
      {"a\x7f", "DEL"},
      {"a\xc2\x9f", "U+009F"},
      {"a\xe2\x80\xa8", "U+2028"},
      {"a\xe2\x80\xa9", "U+2029"},
      {std::string("a\0b", 3), "NUL"},
      {"a\xff", "a byte that is not UTF-8"},
      {"a\xc0\xa1", "overlong form"},
      {"a\xed\xa0\x80", "encoded surrogate"},
      {"a\xe2\x82", "truncated character"},
  };
  for (const auto& [t, why] : invalid) EXPECT_FALSE(valid_text(t)) << why;
}

TEST(IslandDrawingRead, AcceptedForms) {
  struct Case {
    const char* text;
    IslandDrawing expected;
  };
  // Points may be written as [x, y] or as an object, mixed in one list. In the array form the
  // colour or font size is an optional last element. A rectangle of width 0 reads here even though
  // is_valid refuses it.
  const std::vector<Case> cases = {
      {R"({"kind":"pencil","id":"p1","points":[[0,0],{"y":2,"x":1}]})", pencil({{0, 0}, {1, 2}})},
      {R"({"points":[[0,0],[1,2]],"color":"#ff6858","id":"p1","kind":"pencil"})", pencil({{0, 0}, {1, 2}}, "#ff6858")},
      {R"(["pencil","p1",[[0,0],[1,2]]])", pencil({{0, 0}, {1, 2}})},
      {R"(["pencil","p1",[[0,0],[1,2]],"#ff6858"])", pencil({{0, 0}, {1, 2}}, "#ff6858")},
      {R"(["rectangle","r1",1,2,3,4])", rectangle(1, 2, 3, 4)},
      {R"(["rectangle","r1",1,2,3,4,"#Ab12eF"])", rectangle(1, 2, 3, 4, "#Ab12eF")},
      {R"({"kind":"rectangle","id":"r1","x":1,"y":2,"width":0,"height":4})", rectangle(1, 2, 0, 4)},
      {R"({"kind":"text","id":"t1","x":10,"y":20,"text":"hi"})", text("hi")},
      {R"(["text","t1",10,20,"hi",12.5])", text("hi", 12.5)},
      {R"(["text","t1",10,20,"hi"])", text("hi")},
  };
  for (const auto& c : cases) {
    const auto d = read_text<IslandDrawing>(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.expected) << c.text;
  }
}

TEST(IslandDrawingRead, Refused) {
  // Refused: null for an optional member (it must be omitted instead) and a member that belongs to
  // another kind. Also refused are a kind name that is unknown or in another case, missing or
  // repeated members, and arrays one element short or long. So are members of the wrong JSON type
  // and whole values that are not a drawing.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"kind":"text","id":"t1","x":10,"y":20,"text":"hi","fontSize":null})", "null font size"},
      {R"({"kind":"rectangle","id":"r1","x":1,"y":2,"width":3,"height":4,"color":null})", "null colour"},
      {R"(["pencil","p1",[[0,0],[1,2]],null])", "null colour in the array form"},
      {R"({"kind":"text","id":"t1","x":10,"y":20,"text":"hi","color":"#ff6858"})", "colour on a text"},
      {R"({"kind":"rectangle","id":"r1","x":1,"y":2,"width":3,"height":4,"points":[]})", "points on a rectangle"},
      {R"({"kind":"Pencil","id":"p1","points":[[0,0],[1,2]]})", "kind in another case"},
      {R"({"kind":"circle","id":"c1"})", "unknown kind"},
      {R"({"id":"p1","points":[[0,0],[1,2]]})", "no kind"},
      {R"({"kind":"pencil","kind":"pencil","id":"p1","points":[]})", "kind twice"},
      {R"({"kind":"rectangle","id":"r1","x":1,"x":1,"y":2,"width":3,"height":4})", "member twice"},
      {R"({"kind":1,"id":"p1","points":[]})", "kind not a string"},
      {R"({"kind":"rectangle","id":"r1","x":1,"y":2,"width":3})", "missing height"},
      {R"(["rectangle","r1",1,2,3])", "rectangle one element short"},
      {R"(["rectangle","r1",1,2,3,4,"#ffffff",1])", "rectangle one element long"},
      {R"(["pencil","p1"])", "pencil without points"},
      {R"(["pencil","p1",[],"#ffffff","x"])", "pencil too long"},
      {R"(["text","t1",10,20])", "text without text"},
      {R"(["text","t1",10,20,"hi",12,1])", "text too long"},
      {"[]", "empty array"},
      {R"([{"pencil":null},"p1",[]])", "kind as a one-key object"},
      {R"({"kind":"pencil","id":7,"points":[]})", "numeric id"},
      {R"({"kind":"pencil","id":"p1","points":{}})", "points not an array"},
      {R"({"kind":"pencil","id":"p1","points":[[0,0],[1]]})", "short point"},
      {R"({"kind":"rectangle","id":"r1","x":"1","y":2,"width":3,"height":4})", "string number"},
      {R"({"kind":"text","id":"t1","x":10,"y":20,"text":5})", "numeric text"},
      {"null", "null"},
      {"\"pencil\"", "a bare name"},
  };
  for (const auto& [t, why] : refused) EXPECT_FALSE(read_text<IslandDrawing>(t)) << why << ": " << t;
}

TEST(IslandDrawingValid, Table) {
  // 2048 is the largest accepted point count. The last point differs so the list does not fail the
  // rule against all points coinciding, and too_many adds a 2049th.
  std::vector<HostPoint> max_points(2048, HostPoint{1, 1});
  max_points.back() = {2, 1};
  std::vector<HostPoint> too_many = max_points;
  too_many.push_back({3, 3});
  struct Case {
    IslandDrawing drawing;
    bool valid;
    const char* why;
  };
  // A pencil needs 2 to 2048 in-range points that are not all equal, compared numerically so -0.0
  // matches 0. A rectangle needs a width and height above zero, so negative zero fails, and at
  // most 32768. A text needs non-blank text and, if given, a font size from 1 to 1024. Every kind
  // needs a valid id and, where it has one, a valid colour.
  const std::vector<Case> cases = {
      {pencil({{0, 0}, {1, 2}}), true, "two different points"},
      {pencil({{0, 0}}), false, "one point"},
      {pencil({}), false, "no points"},
      {pencil({{1, 1}, {1, 1}}), false, "two equal points"},
      {pencil({{1, 1}, {1, 1}, {1, 1}, {1, 1}}), false, "all points coincide"},
      {pencil({{0, 0}, {-0.0, 0}}), false, "negative zero coincides with zero"},
      {pencil({{1, 1}, {1, 1}, {1, 2}}), true, "only the last point moves"},
      {pencil(max_points), true, "2048 points"},
      {pencil(too_many), false, "2049 points"},
      {pencil({{32768, 0}, {0, -32768}}), true, "points at the limit"},
      {pencil({{32768.01, 0}, {0, 0}}), false, "x past the limit"},
      {pencil({{0, 0}, {kNaN, 0}}), false, "NaN point"},
      {pencil({{0, 0}, {0, kInf}}), false, "infinite point"},
      {pencil({{0, 0}, {1, 1}}, "#ff6858"), true, "colour"},
      {pencil({{0, 0}, {1, 1}}, "red"), false, "named colour"},
      {rectangle(0, 0, 1, 1), true, "unit rectangle"},
      {rectangle(-32768, 32768, 32768, 32768), true, "rectangle at the limits"},
      {rectangle(0, 0, 0, 1), false, "width 0"},
      {rectangle(0, 0, 1, -0.0), false, "height negative zero"},
      {rectangle(0, 0, -1, 1), false, "negative width"},
      {rectangle(0, 0, 32768.5, 1), false, "width past the limit"},
      {rectangle(0, 0, 1, kNaN), false, "NaN height"},
      {rectangle(kNaN, 0, 1, 1), false, "NaN x"},
      {rectangle(0, -kInf, 1, 1), false, "infinite y"},
      {rectangle(0, 0, 1, 1, "#12345"), false, "short colour"},
      {text("hi"), true, "text without font size"},
      {text("hi", 1), true, "font size 1"},
      {text("hi", 1024), true, "font size 1024"},
      {text("hi", 1024.5), false, "font size 1024.5"},
      {text("hi", 0.5), false, "font size 0.5"},
      {text("hi", kNaN), false, "NaN font size"},
      {text("   "), false, "blank text"},
      {IslandDrawing{IslandDrawing::Text{"t1", 32769, 0, "hi", {}}}, false, "text x past the limit"},
      {IslandDrawing{IslandDrawing::Text{"t.1", 0, 0, "hi", {}}}, false, "id with a dot"},
      {IslandDrawing{IslandDrawing::Rectangle{"", 0, 0, 1, 1, {}}}, false, "empty id"},
      {IslandDrawing{IslandDrawing::Pencil{std::string(65, 'p'), {{0, 0}, {1, 1}}, {}}}, false, "65-byte id"},
      {IslandDrawing{IslandDrawing::Pencil{"-_", {{0, 0}, {1, 1}}, {}}}, true, "id of punctuation"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.drawing.is_valid(), c.valid) << c.why;
}

TEST(IslandDrawingEquality, WhatCountsAsTheSameDrawing) {
  // Coordinates compare numerically, so -0.0 equals 0. Colours compare as strings, so case
  // matters. An absent font size differs from a present one, and pencil points compare in order
  // and by count.
  EXPECT_EQ(rectangle(0, 1, 2, 3), rectangle(-0.0, 1, 2, 3));
  EXPECT_NE(rectangle(0, 1, 2, 3), rectangle(0, 1, 2, 3, "#ff6858"));
  EXPECT_NE(rectangle(0, 1, 2, 3, "#FF6858"), rectangle(0, 1, 2, 3, "#ff6858"));
  EXPECT_NE(rectangle(0, 1, 2, 3), rectangle(0.5, 1, 2, 3));
  EXPECT_NE(text("a"), text("a", 12));
  EXPECT_NE(pencil({{0, 0}, {1, 1}}), pencil({{1, 1}, {0, 0}}));
  EXPECT_NE(pencil({{0, 0}, {1, 1}}), pencil({{0, 0}, {1, 1}, {1, 1}}));
  IslandDrawing other_id = rectangle(0, 1, 2, 3);
  // Changing the id through the active alternative changes both equality and what id() reports, so
  // id() reads the shape's own member.
  std::get<IslandDrawing::Rectangle>(other_id.shape).id = "r2";
  EXPECT_NE(other_id, rectangle(0, 1, 2, 3));
  EXPECT_EQ(other_id.id(), "r2");

  // A copy is independent of its original.
  IslandDrawing original = pencil({{0, 0}, {1, 1}});
  // A copy shares no storage with its original: changing a point in the copy leaves the original's
  // x at 1.
  IslandDrawing copy = original;
  std::get<IslandDrawing::Pencil>(copy.shape).points[1].x = 5;
  EXPECT_EQ(std::get<IslandDrawing::Pencil>(original.shape).points[1].x, 1);
}

TEST(IslandDrawingWrite, RoundTripsWithKeysInByteOrder) {
  // The set includes negative zero, 0.1, text padded with blanks and ending in U+2028, and
  // drawings without a colour or font size. Each must read back equal after writing.
  const std::vector<IslandDrawing> drawings = {
      pencil({{0, 0}, {1.5, -2.25}}, "#ff6858"), pencil({{0, 0}, {1, 1}}), rectangle(1, 2, 3, 4, "#000000"),
      rectangle(-0.0, 0.1, 3, 4), text("  hi \xe2\x80\xa8", 16), text("x"),
  };
  for (const auto& d : drawings) {
    const std::string written = json::write(d.serialize());
    // Default writing already sorts keys by bytes, and an absent optional member is left out
    // rather than written as null.
    EXPECT_EQ(written, json::write(d.serialize(), json::KeyOrder::Sorted));
    EXPECT_EQ(written.find("null"), std::string::npos) << written;
    const auto back = read_text<IslandDrawing>(written);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(*back, d) << written;
  }
  // Numbers are written with a fraction part, and color sorts ahead of height.
  EXPECT_EQ(json::write(rectangle(1, 2, 3, 4, "#000000").serialize()),
            R"({"color":"#000000","height":4.0,"id":"r1","kind":"rectangle","width":3.0,"x":1.0,"y":2.0})");
  EXPECT_EQ(json::write(text("x").serialize()), R"({"id":"t1","kind":"text","text":"x","x":10.0,"y":20.0})");
}

TEST(SelectedDrawingRead, FormsAndRefusals) {
  // The array form lists the island, group and drawing ids in that order.
  const SelectedDrawing expected{"island-1", "objects-1", "d1"};
  for (const char* text : {R"(["island-1","objects-1","d1"])",
                           R"({"drawingId":"d1","islandId":"island-1","groupId":"objects-1"})"}) {
    const auto from_value = read_text<SelectedDrawing>(text);
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, expected);
    // deserialize_text parses and reads in one step, and must agree with json::read followed by
    // deserialize.
    const auto from_text = SelectedDrawing::deserialize_text(text);
    ASSERT_TRUE(from_text) << text;
    EXPECT_EQ(*from_text, expected);
  }
  // Refused: an extra or missing member, a repeated key, an array of the wrong length, a number or
  // null in place of an id, a null value, and text left over after the value.
  for (const char* text : {R"({"islandId":"i","groupId":"g","drawingId":"d","sessionId":"s"})",
                           R"({"islandId":"i","groupId":"g"})", R"({"islandId":"i","groupId":"g","groupId":"g","drawingId":"d"})",
                           R"(["i","g"])", R"(["i","g","d","e"])", R"(["i","g",3])", R"({"islandId":"i","groupId":null,"drawingId":"d"})",
                           "null", R"(["i","g","d"] x)"}) {
    EXPECT_FALSE(SelectedDrawing::deserialize_text(text)) << text;
  }
}

TEST(SelectedDrawingWrite, RoundTrip) {
  const SelectedDrawing s{"island-1", "objects-1", "d1"};
  const std::string written = json::write(s.serialize());
  // Keys come out in byte order: drawingId, groupId, islandId.
  EXPECT_EQ(written, R"({"drawingId":"d1","groupId":"objects-1","islandId":"island-1"})");
  const auto back = SelectedDrawing::deserialize_text(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace qm::contract::stage
