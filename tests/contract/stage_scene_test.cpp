/*
 * Checks the stage contract types against their rules: when a scene is valid, how scenes are read
 * from JSON in object and array form, which malformed input is refused, member-by-member equality,
 * and writing back out with sorted keys. Small builders at the top fix the session, revision and
 * island bounds, so each test varies only the part under check. Every read goes through read_text,
 * which parses the JSON text and then calls the type's deserialize. Validity is a separate
 * is_valid call on a built value, so a read can succeed for a value that is_valid later refuses.
 * The camera, tool, layer kind and hit query get the same read, refuse and round-trip checks.
 */
#include "contract/stage_scene.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/stage_test_support.h"

namespace qm::contract::stage {
namespace {

using frame::HostRect;

using namespace testing;

// Builds a 10-by-10 rectangle at the origin. Without a colour argument the colour stays empty, and
// the count tests show that such drawings still pass.
IslandDrawing rect_drawing(std::string id, std::optional<std::string> color = std::nullopt) {
  return IslandDrawing{IslandDrawing::Rectangle{std::move(id), 0, 0, 10, 10, std::move(color)}};
}

// Every layer built here is an Objects layer named "Objects 1", a name the name rule accepts for
// that kind, so only the id, drawings and level vary between tests.
NativeIslandLayer objects(std::string id, std::vector<IslandDrawing> drawings = {}, std::int32_t level = 0) {
  return NativeIslandLayer{std::move(id), "Objects 1", LayerKind::Objects, level, std::move(drawings)};
}

// Gives every island 100-by-100 bounds at the origin, well inside the ±32768 coordinate limit
// checked in IdentifiersAndBounds.
StageIsland island(std::string id, std::string frame_id, std::vector<NativeIslandLayer> layers = {}) {
  return StageIsland{std::move(id), std::move(frame_id), HostRect{0, 0, 100, 100}, std::move(layers)};
}

// The fixed session and revision both pass the identifier rule; the colon in "rev:7" is one of the
// punctuation bytes that rule allows after the first byte.
StageScene scene(std::vector<StageIsland> islands, std::optional<std::string> focused = std::nullopt) {
  return StageScene{"session-1", "rev:7", std::move(islands), std::move(focused)};
}

// A scene with one island holding one layer, for tests that vary that layer.
StageScene with_layer(NativeIslandLayer layer) { return scene({island("i1", "island-1", {std::move(layer)})}); }

// The ids d0, d1, d2 and so on are all distinct, so a layer built from these drawings can fail
// only on count and not on the drawing-id uniqueness rule.
std::vector<IslandDrawing> numbered_drawings(std::size_t n) {
  std::vector<IslandDrawing> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(rect_drawing("d" + std::to_string(i)));
  return out;
}

// The focus must equal an island id exactly. With no islands, any focus fails, and an empty focus
// is fine.
TEST(StageSceneValid, FocusedIslandMustNameAnIslandId) {
  EXPECT_TRUE(scene({}).is_valid());
  EXPECT_FALSE(scene({}, "i1").is_valid());
  EXPECT_TRUE(scene({island("i1", "island-1"), island("i2", "island-2")}, "i2").is_valid());
  // Matching is case-sensitive, so "I1" does not find "i1".
  EXPECT_FALSE(scene({island("i1", "island-1")}, "I1").is_valid());
  // A frame id is not an island id.
  EXPECT_FALSE(scene({island("i1", "island-1")}, "island-1").is_valid());
}

// Each count limit is checked at its edge: 128 islands, 32 layers in one island and 128 drawings
// in one layer pass, and one more of each fails.
TEST(StageSceneValid, CountLimits) {
  std::vector<StageIsland> islands;
  // Frame ids vary along with island ids, because two islands sharing a frame id would make the
  // scene invalid for a different reason.
  for (int i = 0; i < 128; ++i) islands.push_back(island("i" + std::to_string(i), "f" + std::to_string(i)));
  EXPECT_TRUE(scene(islands).is_valid());
  islands.push_back(island("i128", "f128"));
  EXPECT_FALSE(scene(islands).is_valid());

  std::vector<NativeIslandLayer> layers;
  for (int i = 0; i < 32; ++i) layers.push_back(objects("l" + std::to_string(i)));
  EXPECT_TRUE(scene({island("i1", "f1", layers)}).is_valid());
  layers.push_back(objects("l32"));
  EXPECT_FALSE(scene({island("i1", "f1", layers)}).is_valid());

  EXPECT_TRUE(with_layer(objects("l1", numbered_drawings(128))).is_valid());
  EXPECT_FALSE(with_layer(objects("l1", numbered_drawings(129))).is_valid());
}

// A name must be its kind's capitalised word, one space and a number from 1 to 99 with no leading
// zero. So "Objects 07", "Objects 0", "Objects 100" and "Objects -1" fail, as do a wrong case,
// extra spaces, a suffix and the other kind's word.
TEST(StageSceneValid, LayerNames) {
  struct Case {
    LayerKind kind;
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {LayerKind::Objects, "Objects 7", true},    {LayerKind::Objects, "Objects 99", true},
      {LayerKind::Objects, "Objects 1", true},    {LayerKind::Content, "Content 1", true},
      {LayerKind::Content, "Content 42", true},   {LayerKind::Objects, "Objects 07", false},
      {LayerKind::Objects, "Objects 100", false}, {LayerKind::Objects, "Objects 0", false},
      {LayerKind::Objects, "Objects ", false},    {LayerKind::Objects, "Objects", false},
      {LayerKind::Objects, "Objects 7 ", false},  {LayerKind::Objects, "Objects 7a", false},
      {LayerKind::Objects, "objects 7", false},   {LayerKind::Objects, "Content 7", false},
      {LayerKind::Content, "Objects 1", false},   {LayerKind::Objects, " Objects 7", false},
      {LayerKind::Objects, "Objects  7", false},  {LayerKind::Objects, "Objects -1", false},
  };
  for (const auto& c : cases) {
    // Level 0 and no drawings keep the layer valid for either kind, so the name alone decides the
    // result.
    NativeIslandLayer layer{"l1", c.name, c.kind, 0, {}};
    EXPECT_EQ(with_layer(layer).is_valid(), c.valid) << c.name;
  }
}

// Layer ids are capped at 64 bytes here, and '.' and ':' are refused. A leading hyphen is
// accepted, although island ids refuse it. "Content" passes but lowercase "content" and the empty
// id fail.
TEST(StageSceneValid, LayerIdsAndLevels) {
  const std::vector<std::pair<std::string, bool>> ids = {
      {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"a.b", false}, {"a:b", false},
      {"-lead", true},              {"Content", true},              {"content", false}, {"", false},
  };
  for (const auto& [id, ok] : ids) {
    EXPECT_EQ(with_layer(objects(id)).is_valid(), ok) << id;
    // Each id is also tried on an empty Content layer, so the id rule is shown to hold whatever
    // the layer kind.
    EXPECT_EQ(with_layer(NativeIslandLayer{id, "Content 1", LayerKind::Content, 0, {}}).is_valid(), ok) << id;
  }
  // Levels pass from -99999 to 99999 inclusive. 100000, -100000 and INT32_MIN all fail.
  for (const auto& [level, ok] : std::vector<std::pair<std::int32_t, bool>>{
           {99999, true}, {-99999, true}, {0, true}, {100000, false}, {-100000, false}, {INT32_MIN, false}}) {
    EXPECT_EQ(with_layer(objects("l1", {}, level)).is_valid(), ok) << level;
  }
  // Names and levels need not be unique.
  EXPECT_TRUE(scene({island("i1", "f1", {objects("a", {}, 3), objects("b", {}, 3)})}).is_valid());
}

// A Content layer must hold no drawings, even a valid rectangle. A rectangle of zero width makes
// an Objects layer invalid.
TEST(StageSceneValid, DrawingsOfContentAndObjectsLayers) {
  EXPECT_TRUE(with_layer(NativeIslandLayer{"c1", "Content 1", LayerKind::Content, 0, {}}).is_valid());
  EXPECT_FALSE(with_layer(NativeIslandLayer{"c1", "Content 1", LayerKind::Content, 0, {rect_drawing("d1")}}).is_valid());
  IslandDrawing empty_rect{IslandDrawing::Rectangle{"d1", 0, 0, 0, 10, {}}};
  EXPECT_FALSE(with_layer(objects("l1", {empty_rect})).is_valid());
}

// Ids need to be unique only within their scope: drawing ids within a layer, layer ids within an
// island, and island ids and frame ids across the scene. Island ids and frame ids are checked
// apart, so island "a" may sit beside frame "a".
TEST(StageSceneValid, Uniqueness) {
  struct Case {
    StageScene scene;
    bool valid;
    const char* why;
  };
  const std::vector<Case> cases = {
      {with_layer(objects("l1", {rect_drawing("d"), rect_drawing("d")})), false, "one drawing id twice in a layer"},
      {scene({island("i1", "f1", {objects("l1", {rect_drawing("d")}), objects("l2", {rect_drawing("d")})})}), true,
       "one drawing id in two layers"},
      {scene({island("i1", "f1", {objects("l1"), objects("l1")})}), false, "one layer id twice in an island"},
      {scene({island("i1", "f1", {objects("l1")}), island("i2", "f2", {objects("l1")})}), true,
       "one layer id in two islands"},
      {scene({island("i1", "f"), island("i2", "f")}), false, "two islands share a frame id"},
      {scene({island("i", "f1"), island("i", "f2")}), false, "two islands share an id"},
      {scene({island("a", "b"), island("b", "a")}), true, "an id equal to another island's frame id"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scene.is_valid(), c.valid) << c.why;
}

TEST(StageSceneValid, IdentifiersAndBounds) {
  const auto with_island = [](StageIsland i) { return scene({std::move(i)}); };
  struct Case {
    StageScene scene;
    const char* why;
  };
  StageIsland nan_bounds = island("i1", "f1");
  nan_bounds.bounds.width = kNaN;
  StageIsland inf_bounds = island("i1", "f1");
  inf_bounds.bounds.x = -kInf;
  StageIsland far_bounds = island("i1", "f1");
  far_bounds.bounds.y = 32768.5;
  const std::vector<Case> invalid = {
      {StageScene{"", "r", {}, {}}, "empty session"},
      {StageScene{"-s", "r", {}, {}}, "session starting with a hyphen"},
      {StageScene{"s", std::string(129, 'r'), {}, {}}, "129-byte revision"},
      {with_island(island("-i", "f1")), "island id starting with a hyphen"},
      {with_island(island("i1", "f 1")), "frame id with a space"},
      {with_island(nan_bounds), "NaN width"},
      {with_island(inf_bounds), "infinite x"},
      {with_island(far_bounds), "y past the limit"},
  };
  for (const auto& c : invalid) EXPECT_FALSE(c.scene.is_valid()) << c.why;
  // Hits the upper edges at once: a 128-byte revision is the longest that passes, and '.', ':',
  // '_' and '-' are all accepted after the first byte.
  const StageScene punctuated{"s.1:a_b-c", std::string(128, 'r'), {island("i.1", "f:1")}, {}};
  EXPECT_TRUE(punctuated.is_valid());
  StageIsland empty = island("i1", "f1");
  // Coordinates at exactly -32768 and 32768 pass, and zero width and height are accepted for
  // island bounds, unlike for a rectangle drawing.
  empty.bounds = HostRect{-32768, 32768, 0, 0};
  EXPECT_TRUE(with_island(empty).is_valid());
}

// The two forms may be mixed at any level. In this text the scene and island are objects, the
// first drawing and the second layer are arrays, and the Content kind is an object whose single
// key has a null value.
TEST(StageSceneRead, Forms) {
  const char* object = R"({"sessionId":"s","revision":"r","islands":[
      {"id":"i1","frameId":"f1","bounds":[0,0,10,10],"layers":[
        {"id":"l1","name":"Objects 1","kind":"objects","level":-3,"drawings":[["rectangle","d1",0,0,1,1]]},
        ["c1","Content 1",{"content":null},2147483647,[]]]}],"focusedIslandId":"i1"})";
  const auto s = read_text<StageScene>(object);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->islands.size(), 1u);
  EXPECT_EQ(s->focused_island_id, "i1");
  ASSERT_EQ(s->islands[0].layers.size(), 2u);
  EXPECT_EQ(s->islands[0].layers[0].level, -3);
  EXPECT_EQ(s->islands[0].layers[1].kind, LayerKind::Content);
  // The read keeps 2147483647 even though is_valid would refuse any level past 99999; reading
  // checks types and shape, not limits.
  EXPECT_EQ(s->islands[0].layers[1].level, 2147483647);

  // In the array form the focused island is an optional fourth element; with three elements it
  // stays empty.
  const auto three = read_text<StageScene>(R"(["s","r",[]])");
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->focused_island_id);
  const auto four = read_text<StageScene>(R"(["s","r",[],"i1"])");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->focused_island_id, "i1");
  // Object keys may come in any order, and a missing focusedIslandId leaves the focus empty.
  const auto no_focus = read_text<StageScene>(R"({"revision":"r","islands":[],"sessionId":"s"})");
  ASSERT_TRUE(no_focus);
  EXPECT_FALSE(no_focus->focused_island_id);
}

// Reading is strict. Unknown or repeated keys, wrong element counts, wrong JSON types and an
// explicit null for the optional focus are all refused, as is a kind in the wrong case or an
// object kind with a value or two keys.
TEST(StageSceneRead, Refused) {
  // Builds a one-layer scene text with raw JSON spliced in for the kind and level, so each refused
  // case differs from an accepted text in just one place.
  const auto layer = [](std::string_view kind, std::string_view level) {
    return std::string(R"({"sessionId":"s","revision":"r","islands":[{"id":"i","frameId":"f","bounds":[0,0,1,1],"layers":[)") +
           R"({"id":"l","name":"Objects 1","kind":)" + std::string(kind) + R"(,"level":)" + std::string(level) +
           R"(,"drawings":[]}]}]})";
  };
  // The baseline must read, so any refusal below comes from the spliced value alone.
  ASSERT_TRUE(read_text<StageScene>(layer("\"objects\"", "0")));
  const std::vector<std::pair<std::string, const char*>> refused = {
      {R"({"sessionId":"s","revision":"r","islands":[],"extra":1})", "unknown key"},
      {R"({"sessionId":"s","revision":"r","islands":[],"focusedIslandId":null})", "null focused island"},
      {R"(["s","r",[],null])", "null focused island in the array form"},
      {R"(["s","r",[],"i","x"])", "five elements"},
      {R"(["s","r"])", "two elements"},
      {R"({"sessionId":"s","revision":"r"})", "missing islands"},
      {R"({"sessionId":"s","sessionId":"s","revision":"r","islands":[]})", "key twice"},
      {R"({"sessionId":1,"revision":"r","islands":[]})", "numeric session"},
      {R"({"sessionId":"s","revision":"r","islands":{}})", "islands not an array"},
      {R"({"sessionId":"s","revision":"r","islands":[["i","f",[0,0,1,1]]]})", "island of three elements"},
      {R"({"sessionId":"s","revision":"r","islands":[{"id":"i","frameId":"f","bounds":[0,0,1,1],"layers":[],"x":1}]})",
       "unknown island key"},
      {R"({"sessionId":"s","revision":"r","islands":[["i","f",[0,0,1,1],[["l","Objects 1","objects",0]]]]})",
       "layer of four elements"},
      {layer("\"Objects\"", "0"), "kind in another case"},
      {layer(R"({"objects":1})", "0"), "kind object with a value"},
      {layer(R"({"objects":null,"content":null})", "0"), "kind object with two keys"},
      {layer("\"objects\"", "2147483648"), "level past 32 bits"},
      {layer("\"objects\"", "-2147483649"), "level below 32 bits"},
      {layer("\"objects\"", "1.5"), "fractional level"},
      {layer("\"objects\"", "1.0"), "level written as a float"},
      {layer("\"objects\"", "\"1\""), "level as a string"},
      {"null", "null scene"},
  };
  for (const auto& [text, why] : refused) EXPECT_FALSE(read_text<StageScene>(text)) << why << ": " << text;
}

// Equality compares every member, down to a drawing's colour and a layer's level. Island order and
// whether a focus is present both count.
TEST(StageSceneEquality, MemberByMember) {
  const StageScene base = scene(
      {island("i1", "f1", {objects("l1", {rect_drawing("d1", "#ff6858")}, 2)}), island("i2", "f2", {objects("l1")})},
      "i1");
  const StageScene copy = base;
  EXPECT_EQ(copy, base);

  StageScene recoloured = base;
  std::get<IslandDrawing::Rectangle>(recoloured.islands[0].layers[0].drawings[0].shape).color = "#ff6859";
  EXPECT_NE(recoloured, base);

  StageScene relevelled = base;
  relevelled.islands[0].layers[0].level = 3;
  EXPECT_NE(relevelled, base);

  StageScene swapped = base;
  std::swap(swapped.islands[0], swapped.islands[1]);
  EXPECT_NE(swapped, base);

  StageScene unfocused = base;
  unfocused.focused_island_id.reset();
  EXPECT_NE(unfocused, base);

  // -0.0 equals 0.0 because doubles compare by value, so the scenes stay equal.
  StageScene negative_zero = base;
  negative_zero.islands[0].bounds.x = -0.0;
  EXPECT_EQ(negative_zero, base);
}

// Covers the rectangle, pencil and text drawings and both layer kinds, with negative and positive
// levels, so one round trip exercises each shape's writer and reader.
TEST(StageSceneWrite, RoundTrip) {
  const StageScene original = scene(
      {island("i1", "f1",
              {objects("l1",
                       {rect_drawing("d1", "#ff6858"),
                        IslandDrawing{IslandDrawing::Pencil{"d2", {{0, 0}, {1.25, -3}}, {}}},
                        IslandDrawing{IslandDrawing::Text{"d3", 1, 2, "hi", 14}}},
                       -5),
               NativeIslandLayer{"c1", "Content 2", LayerKind::Content, 9, {}}})},
      "i1");
  const std::string text = json::write(original.serialize());
  // The default write already sorts keys, so it matches the explicit Sorted key order.
  EXPECT_EQ(text, json::write(original.serialize(), json::KeyOrder::Sorted));
  // The output is the object form: focusedIslandId comes first, and island bounds become an object
  // keyed from height onward, not the array form that input may use.
  EXPECT_EQ(text.rfind(R"({"focusedIslandId":"i1","islands":[{"bounds":{"height":)", 0), 0u) << text;
  const auto back = read_text<StageScene>(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, original);
  // Writing the read-back scene gives the same text, so reading then writing is stable.
  EXPECT_EQ(json::write(back->serialize()), text);
  // No focused island: the member is left out, not written as null.
  EXPECT_EQ(json::write(scene({}).serialize()), R"({"islands":[],"revision":"rev:7","sessionId":"session-1"})");
}

// A camera reads from an object with keys in any order or from a three-element array [x, y,
// scale]. A missing, extra, string or null member, a wrong array length and a bare null are
// refused.
TEST(StageCamera, ReadWriteAndRefusals) {
  for (const char* text : {R"({"x":1,"y":-2,"scale":0.5})", R"({"scale":0.5,"y":-2,"x":1})", "[1,-2,0.5]"}) {
    const auto c = read_text<StageCamera>(text);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(*c, (StageCamera{1, -2, 0.5}));
  }
  // The camera carries no limits: values that the stage would refuse still read.
  EXPECT_TRUE(read_text<StageCamera>("[-8388608,8388608,64]"));
  for (const char* text : {R"({"x":1,"y":2})", R"({"x":"1","y":2,"scale":1})", R"({"x":1,"y":2,"scale":1,"z":0})",
                           "[1,2]", "[1,2,3,4]", R"({"x":1,"y":2,"scale":null})", "null"}) {
    EXPECT_FALSE(read_text<StageCamera>(text)) << text;
  }
  const StageCamera camera{-10.5, 20, 1.25};
  const std::string written = json::write(camera.serialize());
  // Keys come out sorted, and whole numbers keep a decimal point, so y = 20 is written as 20.0.
  EXPECT_EQ(written, R"({"scale":1.25,"x":-10.5,"y":20.0})");
  const auto back = read_text<StageCamera>(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, camera);
}

// A tool reads from its lowercase name or from an object whose single key is that name with a null
// value. Wrong case, unknown names, numbers, arrays, empty objects and objects with a non-null
// value or two keys all fail.
TEST(StageToolAndLayerKind, NameEnumerations) {
  const std::vector<std::pair<const char*, StageTool>> tools = {
      {"\"select\"", StageTool::Select},        {"\"hand\"", StageTool::Hand},
      {"\"pencil\"", StageTool::Pencil},        {"\"rectangle\"", StageTool::Rectangle},
      {"\"ellipse\"", StageTool::Ellipse},      {"\"triangle\"", StageTool::Triangle},
      {"\"diamond\"", StageTool::Diamond},      {"\"text\"", StageTool::Text},
      {R"({"hand":null})", StageTool::Hand},
  };
  for (const auto& [text, tool] : tools) {
    const auto v = json::read(text);
    ASSERT_TRUE(v);
    const auto read = read_stage_tool(*v);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, tool) << text;
    // Each tool listed also survives a write followed by a read.
    const auto again = read_stage_tool(write_stage_tool(tool));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, tool);
  }
  // Writing gives the plain string form, not the object form.
  EXPECT_EQ(json::write(write_stage_tool(StageTool::Diamond)), "\"diamond\"");
  for (const char* text : {"\"Pencil\"", R"({"hand":1})", "{}", R"({"hand":null,"pencil":null})", "\"brush\"", "3",
                           "null", R"(["hand"])"}) {
    const auto v = json::read(text);
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(read_stage_tool(*v)) << text;
  }

  // Layer kinds round-trip the same way. "Objects" in the wrong case and the unknown "group" are
  // refused.
  for (const LayerKind kind : {LayerKind::Content, LayerKind::Objects}) {
    const auto back = read_layer_kind(write_layer_kind(kind));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kind);
  }
  EXPECT_EQ(json::write(write_layer_kind(LayerKind::Content)), "\"content\"");
  EXPECT_FALSE(read_layer_kind(json::Value("Objects")));
  EXPECT_FALSE(read_layer_kind(json::Value("group")));
}

// A hit query reads in object or array form, with the point written as [x, y] or {x, y}. Both
// spellings of the same query compare equal.
TEST(StageHitQuery, ReadValidateAndKeep) {
  const auto q = read_text<StageHitQuery>(R"({"sessionId":"s","revision":"r","point":[32768,-32768]})");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->is_valid());
  const auto a = read_text<StageHitQuery>(R"(["s","r",{"x":32768,"y":-32768}])");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *q);
  // Refused: a missing point, a fourth array element, a one-element point, an unknown key and a
  // numeric revision.
  for (const char* text : {R"({"sessionId":"s","revision":"r"})", R"(["s","r",[1,2],1])", R"(["s","r",[1]])",
                           R"({"sessionId":"s","revision":"r","point":[1,2],"kind":"x"})", R"(["s",1,[1,2]])"}) {
    EXPECT_FALSE(read_text<StageHitQuery>(text)) << text;
  }

  struct Case {
    StageHitQuery query;
    bool valid;
    const char* why;
  };
  // Validity follows the scene rules: session and revision must be identifiers, so a slash fails,
  // and the point must be finite and within ±32768 inclusive.
  const std::vector<Case> cases = {
      {{"s", "r", {32768, -32768}}, true, "corner of the range"},
      {{"s", "r", {32768.5, 0}}, false, "x past the limit"},
      {{"s", "r", {0, kNaN}}, false, "NaN y"},
      {{"s", "r", {kInf, 0}}, false, "infinite x"},
      {{"", "r", {0, 0}}, false, "empty session"},
      {{"s", "r/1", {0, 0}}, false, "revision with a slash"},
  };
  // keep_valid returns the query only when is_valid holds, so its result must agree with is_valid
  // case by case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.query.is_valid(), c.valid) << c.why;
    EXPECT_EQ(StageHitQuery::keep_valid(c.query).has_value(), c.valid) << c.why;
  }
  // An empty input passes through as empty.
  EXPECT_FALSE(StageHitQuery::keep_valid(std::nullopt));

  const StageHitQuery query{"s", "r", {1.5, -2}};
  const std::string written = json::write(query.serialize());
  // The point is written as an object, and -2 comes out as -2.0, with every key sorted.
  EXPECT_EQ(written, R"({"point":{"x":1.5,"y":-2.0},"revision":"r","sessionId":"s"})");
  const auto back = read_text<StageHitQuery>(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, query);
}

}  // namespace
}  // namespace qm::contract::stage
