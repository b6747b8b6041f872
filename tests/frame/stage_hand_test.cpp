// The native Pan plan's readers and rules, the scene a measured binding accepts and the probe's
// input.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "frame/inspection/hand.h"
#include "hand_fixture.h"
#include "support/base64.h"
#include "support/json.h"

namespace qm::frame::inspection::hand {
namespace {

using testing_support::hand_plan;

// Reports unreadable JSON as a test failure naming the text and returns JSON null so the caller
// can go on; the readers refuse null, as the last refused case below shows.
json::Value parse(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value(nullptr);
}

// The caller and island in object form; the array form in the first test carries the same values
// by position: file, revision, location for the caller and file, tag, locations for the island.
constexpr std::string_view kCaller = R"({"file":"/site/a.astro","revision":"r","location":"component:A:1"})";
constexpr std::string_view kIsland = R"({"file":"/site/b.astro","tag":"div","locations":["1:1"]})";

// Appends extra after the island, just before the closing brace, so it adds top-level keys; island
// swaps the whole island object, so each refused case breaks exactly one part.
std::string plan_text(std::string_view extra = "", std::string_view island = kIsland) {
  return std::string(R"({"id":"x","sessionId":"s","revision":"r","caller":)") + std::string(kCaller) +
         R"(,"island":)" + std::string(island) + std::string(extra) + "}";
}

TEST(HandPlan, ReadersTakeExactlyTheirKeysInEitherForm) {
  const auto read = Plan::read(parse(plan_text()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->caller.location, "component:A:1");
  EXPECT_EQ(read->island.locations, std::vector<std::string>{"1:1"});
  // The array form lists id, sessionId, revision, caller, island in that order and must read to a
  // plan equal to the object form's.
  const auto array = Plan::read(parse(R"(["x","s","r",["/site/a.astro","r","component:A:1"],["/site/b.astro","div",["1:1"]]])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *read);
  // Each text breaks one rule: an extra top-level key, a missing island tag, an extra island key,
  // a non-string location, locations not an array, a caller without location, an array without
  // island, a numeric id, and null.
  const std::string refused[] = {
      plan_text(R"(,"extra":1)"),
      plan_text("", R"({"file":"/site/b.astro","locations":["1:1"]})"),             // no tag
      plan_text("", R"({"file":"/site/b.astro","tag":"div","locations":["1:1"],"x":1})"),
      plan_text("", R"({"file":"/site/b.astro","tag":"div","locations":[1]})"),
      plan_text("", R"({"file":"/site/b.astro","tag":"div","locations":"1:1"})"),
      R"({"id":"x","sessionId":"s","revision":"r","caller":{"file":"/site/a.astro","revision":"r"},"island":)" +
          std::string(kIsland) + "}",
      R"(["x","s","r",["/site/a.astro","r","component:A:1"]])",
      R"({"id":7,"sessionId":"s","revision":"r","caller":)" + std::string(kCaller) + R"(,"island":)" +
          std::string(kIsland) + "}",
      "null",
  };
  for (const auto& text : refused) EXPECT_FALSE(Plan::read(parse(text))) << text;
}

// The cases show the accepted shape: the case-sensitive prefix "component:", a name of 1 to 96
// characters from letters, digits, "_", "$", "-" and "." that does not start with a digit, then
// one colon and 1 to 8 digits.
TEST(HandPlan, CallerLocations) {
  const std::pair<std::string, bool> cases[] = {
      {"component:Card:12", true},
      {"component:_a$-.9:12345678", true},
      {"component:Card:", false},
      {"component::12", false},
      {"component:9Card:12", false},
      {"component:Card:123456789", false},
      {"component:" + std::string(96, 'a') + ":1", true},
      {"component:" + std::string(97, 'a') + ":1", false},
      {"component:Ca:rd:12", false},
      {"Component:Card:12", false},
      {"component:Card", false},
      {"component:Ca rd:1", false},
  };
  for (const auto& [location, ok] : cases) EXPECT_EQ(caller_location(location), ok) << location;
}

// Two runs of 1 to 7 digits around exactly one colon; 8 digits in either part, a third part, an
// empty part or a letter is refused.
TEST(HandPlan, IslandLocations) {
  const std::pair<std::string_view, bool> cases[] = {
      {"12:5", true},     {"1234567:1234567", true}, {"12", false},  {"12:", false},
      {"12345678:1", false}, {"1:2:3", false},       {":5", false},  {"1:a", false},
  };
  for (const auto& [location, ok] : cases) EXPECT_EQ(island_location(location), ok) << location;
}

TEST(HandPlan, SourcePaths) {
  // "/site/" (6 bytes) plus 2037 letters plus ".astro" (6 bytes) is 2049 bytes, which is refused;
  // dropping the first byte also leaves a path not under the root.
  const std::string long_path = "/site/" + std::string(2049 - 6 - 6, 'a') + ".astro";
  ASSERT_EQ(long_path.size(), 2049u);
  const std::pair<std::string, bool> cases[] = {
      {"/site/src/pages/index.astro", true},
      {"/site//src/./x.astro", true},  // doubled separators and "." are not components
      {"/site/src/../x.astro", false},
      {"/site/../elsewhere/x.astro", false},
      {"/site", false},
      {"/site/", false},
      {"/sites/x.astro", false},  // a name that begins with the root's is not inside it
      {"/other/x.astro", false},
      {"/site/x.md", false},
      {"/site/x.astro.bak", false},
      {"/site/xastro", false},
      {"site/x.astro", false},
      {"/site/link/x.astro", true},  // symbolic or not, a normal name is a normal name
      {long_path, false},
      {long_path.substr(1), false},
      {std::string("/site/x\0.astro", 14), false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(source_path("/site", path), ok) << path;
  // A root given with a trailing slash admits the same files.
  EXPECT_TRUE(source_path("/site/", "/site/x.astro"));
}

// The fixture plan is valid under "/site"; each edit below breaks one rule, and the cases bound
// the caller revision at exactly 64 lower-case characters and the island at 1 to 8 locations.
TEST(HandPlan, Validity) {
  const std::string root = "/site";
  EXPECT_TRUE(hand_plan().valid(root));
  using Edit = void (*)(Plan&);
  const std::pair<const char*, Edit> refused[] = {
      {"upper-case id", [](Plan& p) { p.id[0] = 'A'; }},
      {"id without dashes", [](Plan& p) { p.id[8] = 'a'; }},
      {"session", [](Plan& p) { p.session_id = ""; }},
      {"revision", [](Plan& p) { p.revision = "a b"; }},
      {"same files", [](Plan& p) { p.island.file = p.caller.file; }},
      {"caller outside", [](Plan& p) { p.caller.file = "/elsewhere/a.astro"; }},
      {"island extension", [](Plan& p) { p.island.file = "/site/a.html"; }},
      {"upper-case revision", [](Plan& p) { p.caller.revision[3] = 'A'; }},
      {"63 digits", [](Plan& p) { p.caller.revision.pop_back(); }},
      {"65 digits", [](Plan& p) { p.caller.revision += "a"; }},
      {"location", [](Plan& p) { p.caller.location = "component:Card"; }},
      {"tag", [](Plan& p) { p.island.tag = "span"; }},
      {"no locations", [](Plan& p) { p.island.locations.clear(); }},
      {"nine locations", [](Plan& p) { p.island.locations.assign(9, "1:1"); }},
      {"island location", [](Plan& p) { p.island.locations.push_back("1"); }},
  };
  // Each edit starts from a fresh fixture plan, so a refusal can come only from the one rule that
  // edit breaks.
  for (const auto& [what, edit] : refused) {
    Plan p = hand_plan();
    edit(p);
    EXPECT_FALSE(p.valid(root)) << what;
  }
  // Eight locations is the upper bound accepted; the nine-location edit above is refused.
  Plan eight = hand_plan();
  eight.island.locations.assign(8, "1:1");
  EXPECT_TRUE(eight.valid(root));
}

TEST(HandBinding, SceneMatchesOnlyTheLayerlessIslandAtTheMeasuredBounds) {
  Binding b{hand_plan(), {}, "/site", {}, std::nullopt, 1, 1};
  // The measured bounds are 10, 20, 300, 400; the scene's single island is given exactly these
  // bounds.
  const Measurement m{"preview", 2, {10, 20, 300, 400}};
  const auto scene = [&](auto edit) {
    // The accepted scene: session "session-1", revision "revision-1", one island whose id and
    // frame id are both "layerless-1", the measured bounds and no layers; each edit then changes
    // one of these.
    contract::stage::StageScene s{"session-1", "revision-1", {{"layerless-1", "layerless-1", m.bounds, {}}}, "x"};
    edit(s);
    return s;
  };
  using Scene = contract::stage::StageScene;
  EXPECT_TRUE(b.scene_matches(scene([](Scene&) {}), m));
  const std::pair<const char*, void (*)(Scene&)> refused[] = {
      {"session", [](Scene& s) { s.session_id = "session-2"; }},
      {"revision", [](Scene& s) { s.revision = "revision-2"; }},
      {"two islands", [](Scene& s) { s.islands.push_back(s.islands.front()); }},
      {"no island", [](Scene& s) { s.islands.clear(); }},
      {"island id", [](Scene& s) { s.islands[0].id = "island-1"; }},
      {"frame id", [](Scene& s) { s.islands[0].frame_id = "layerless-2"; }},
      {"a layer", [](Scene& s) { s.islands[0].layers.emplace_back(); }},
      {"x", [](Scene& s) { s.islands[0].bounds.x += 0.001; }},
      {"y", [](Scene& s) { s.islands[0].bounds.y -= 0.001; }},
      {"width", [](Scene& s) { s.islands[0].bounds.width += 0.001; }},
      {"height", [](Scene& s) { s.islands[0].bounds.height += 0.001; }},
  };
  // Bounds are compared exactly: a shift of 0.001 in any one of them is enough to refuse the
  // scene.
  for (const auto& [what, edit] : refused) EXPECT_FALSE(b.scene_matches(scene(edit), m)) << what;
}

TEST(HandInspection, InputCarriesTheCallAsBase64OfItsCompactJson) {
  Inspection i{Binding{hand_plan(), {}, "/site", {}, std::nullopt, 1, 1}, std::nullopt};
  const auto input = i.input();
  ASSERT_TRUE(input);
  const json::Object& hand = input->at("hand").as_object();
  // The call is Base64 text; decoded, it is the caller as compact JSON with keys file, revision,
  // location in that order.
  const auto call = base64::decode(hand.at("call").as_string());
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, R"({"file":"/site/src/pages/index.astro","revision":")" + testing_support::kHandRevision +
                       R"(","location":"component:Card:12"})");
  // The written input must begin with the hand object and its call key, so key order in the output
  // is fixed.
  EXPECT_EQ(json::write(*input).find(R"({"hand":{"call":)"), 0u);
  EXPECT_EQ(json::write(hand.at("locations")), R"(["3:1"])");
  EXPECT_EQ(hand.at("tag").as_string(), "section");
  // The Base64 text may take 4096 bytes (3072 of JSON), not one more.
  const std::size_t fixed = call->size() - i.binding.plan.caller.file.size();
  i.binding.plan.caller.file = "/site/" + std::string(3072 - fixed - 12, 'a') + ".astro";
  ASSERT_EQ(base64::encode(*base64::decode(i.input()->at("hand").at("call").as_string())).size(), 4096u);
  // One more byte makes 3073 bytes of JSON, whose Base64 would run to 4100 characters, so the
  // input is refused with kNotVerified.
  i.binding.plan.caller.file.insert(6, "b");
  EXPECT_EQ(i.input().error(), kNotVerified);
}

}  // namespace
}  // namespace qm::frame::inspection::hand
