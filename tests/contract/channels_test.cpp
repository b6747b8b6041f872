/*
 * Pins down the built-in channel manifest, in which each named channel grants some directions
 * (invoke, send, event) to caller classes. The tests fix the total counts, the counts per name
 * family, the name syntax and the answers of check_channel. They also list the exact set of
 * non-invoke grants and prove that the generated table matches the JSON source file read with the
 * program's own reader. The last test checks that direction and class names round-trip through
 * their text and JSON forms. Any edit to the manifest must update these figures together.
 */
#include "contract/channels.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/validation.h"
#include "support/json.h"

namespace qm::contract::channels {
namespace {

// Every loop below walks these arrays in place of the enums themselves, so an enumerator left out
// here would be missed by every count and comparison.
constexpr std::array kDirections = {ChannelDirection::Invoke, ChannelDirection::Send, ChannelDirection::Event};
// PreviewToolbar is listed even though no channel grants it, so the zero count below is really
// checked.
constexpr std::array kClasses = {CallerClass::Shell, CallerClass::SiteToast, CallerClass::PreviewToolbar,
                                 CallerClass::Internal};

// The file is read in binary so the byte count checked later sees line endings exactly as stored.
// A missing file yields an empty string, which the empty-text assertion then stops on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// QM_SOURCE_DIR is a string macro that gives the root of the tree holding the source manifest.
const std::string kSourcePath = std::string(QM_SOURCE_DIR) + "/src/contract/channels.json";

TEST(ChannelManifest, CountsOfTheBuiltInTable) {
  const auto all = manifest();
  // There are 415 channels, and 40 of them are the non-invoke entries listed further down, which
  // leaves 375 plain invoke channels.
  EXPECT_EQ(all.size(), 415U);

  // grants counts (channel, direction) pairs: 416 is 415 channels plus one, since
  // desktop:diagnostics:site-toast-action is the only channel with two directions.
  std::size_t grants = 0;
  std::map<std::pair<ChannelDirection, CallerClass>, std::size_t> by_direction_and_class;
  for (const Channel& channel : all) {
    for (const auto d : kDirections) {
      if (!channel.has(d)) continue;
      ++grants;
      std::size_t classes = 0;
      for (const auto c : kClasses) {
        if (!channel.grants(d, c)) continue;
        ++classes;
        ++by_direction_and_class[{d, c}];
      }
      // Each direction a channel has must name exactly one caller class, so grants never fan out
      // to several classes.
      EXPECT_EQ(classes, 1U) << channel.name << " " << direction_name(d) << ": every grant names one class";
    }
  }
  EXPECT_EQ(grants, 416U);

  const auto count = [&](ChannelDirection d, CallerClass c) { return by_direction_and_class[{d, c}]; };
  const auto direction_total = [&](ChannelDirection d) {
    std::size_t n = 0;
    for (const auto c : kClasses) n += count(d, c);
    return n;
  };
  const auto class_total = [&](CallerClass c) {
    std::size_t n = 0;
    for (const auto d : kDirections) n += count(d, c);
    return n;
  };
  // These figures must add up across both axes: 375 + 36 + 5 = 416 by direction, and 412 + 3 + 1 +
  // 0 = 416 by class.
  EXPECT_EQ(direction_total(ChannelDirection::Invoke), 375U);
  EXPECT_EQ(count(ChannelDirection::Invoke, CallerClass::Shell), 375U);
  EXPECT_EQ(direction_total(ChannelDirection::Event), 36U);
  EXPECT_EQ(count(ChannelDirection::Event, CallerClass::Shell), 34U);
  EXPECT_EQ(count(ChannelDirection::Event, CallerClass::SiteToast), 1U);
  EXPECT_EQ(count(ChannelDirection::Event, CallerClass::Internal), 1U);
  EXPECT_EQ(direction_total(ChannelDirection::Send), 5U);
  EXPECT_EQ(count(ChannelDirection::Send, CallerClass::Shell), 3U);
  EXPECT_EQ(count(ChannelDirection::Send, CallerClass::SiteToast), 2U);
  // The shell total is 375 invoke + 34 event + 3 send = 412, and the site toast total is 1 event +
  // 2 send = 3.
  EXPECT_EQ(class_total(CallerClass::Shell), 412U);
  EXPECT_EQ(class_total(CallerClass::SiteToast), 3U);
  EXPECT_EQ(class_total(CallerClass::Internal), 1U);
  EXPECT_EQ(class_total(CallerClass::PreviewToolbar), 0U);
}

TEST(ChannelManifest, CountsPerFamily) {
  // The family is the text before the first colon (the whole name when there is none).
  const std::map<std::string, std::size_t> expected = {
      {"agency-branding", 4},      {"asset-workspace", 5},     {"board-brand", 9},        {"boards", 11},
      {"brand", 9},                {"brands", 12},             {"canvas", 6},             {"catalogue", 13},
      {"client-billing", 14},      {"cloud", 11},              {"cloud-review", 8},       {"cloud-source", 5},
      {"collections", 23},         {"composition", 35},        {"design-canvas", 4},      {"desktop", 120},
      {"desktop-entry-changed", 1}, {"editor", 11},            {"github-repositories", 7}, {"host", 1},
      {"library", 6},              {"live-review", 7},         {"native-play", 7},        {"native-project", 2},
      {"notifications", 7},        {"plotweave", 5},           {"preview-fullscreen", 4}, {"preview-plotweave", 1},
      {"project-cloud", 4},        {"project-directory", 6},   {"project-link", 5},       {"projects", 9},
      {"published-islands", 8},    {"published-review", 9},    {"reconstruction", 2},     {"review-resolution", 2},
      {"review-session", 10},      {"schematic", 5},           {"shell-menu", 2},         {"shell-quit", 2},
      {"shell-sidebar", 2},        {"source-comments", 1},
  };
  // The 42 family counts add up to 415, the whole manifest, so every channel falls into exactly
  // one family.
  ASSERT_EQ(expected.size(), 42U);
  std::map<std::string, std::size_t> families;
  for (const Channel& channel : manifest()) {
    // When there is no colon, find returns npos and substr keeps the whole name, which is how
    // "desktop-entry-changed" and similar names become their own family.
    ++families[std::string(channel.name.substr(0, channel.name.find(':')))];
  }
  EXPECT_EQ(families, expected);

  // Within "desktop", the second segment splits the family further.
  const std::map<std::string, std::size_t> desktop_expected = {
      {"", 22},       {"agent", 31},  {"chatgpt-demo", 6},
      {"cms-export", 4}, {"diagnostics", 7}, {"entry", 3},
      {"flows", 6},   {"git", 3},     {"git-poc", 9},
      {"mcp", 16},    {"project-access", 2}, {"project-policy-proposal", 3},
      {"skills", 8},
  };
  // These 13 subfamily counts add up to 120, the size of the desktop family. The empty key counts
  // two-segment names such as desktop:state.
  std::map<std::string, std::size_t> desktop;
  for (const Channel& channel : manifest()) {
    const std::string_view name = channel.name;
    if (!name.starts_with("desktop:")) continue;
    // 8 is the length of "desktop:", so rest begins at the second segment.
    const std::string_view rest = name.substr(8);
    const auto colon = rest.find(':');
    ++desktop[colon == std::string_view::npos ? std::string() : std::string(rest.substr(0, colon))];
  }
  EXPECT_EQ(desktop, desktop_expected);
}

TEST(ChannelManifest, NamesAreUniqueWellFormedAndNeverPageOrHostCalls) {
  std::set<std::string_view> seen;
  for (const Channel& channel : manifest()) {
    const std::string_view name = channel.name;
    // With a duplicate, find_channel can return only one of the two entries, so the address check
    // on the next lines also fails for the other one.
    EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
    EXPECT_TRUE(validation::identifier(name)) << name;
    // find_channel must return the address of this very table entry, not a copy.
    EXPECT_EQ(find_channel(name), &channel) << name;
    // Lower-case words joined by hyphens, in one to four colon-separated segments.
    std::size_t segments = 1;
    // word_start begins true, so a leading separator fails at once, and any separator right after
    // another separator also fails.
    bool word_start = true;
    for (const char c : name) {
      if (c == ':' || c == '-') {
        EXPECT_FALSE(word_start) << name << ": empty word";
        segments += c == ':' ? 1 : 0;
        word_start = true;
      } else {
        // Only a to z are allowed between separators, so digits, capitals and underscores are all
        // rejected.
        EXPECT_TRUE(c >= 'a' && c <= 'z') << name;
        word_start = false;
      }
    }
    EXPECT_FALSE(word_start) << name << ": ends with a separator";
    // Four segments is the most allowed, as in desktop:mcp:creation:changed.
    EXPECT_LE(segments, 4U) << name;
    for (const std::string_view prefix : {"stage:", "frame:", "native:"}) {
      EXPECT_FALSE(name.starts_with(prefix)) << name;
    }
  }
}

// check_channel takes no caller class and answers as the shell. Send on site-toast-action is false
// although the site toast holds that grant, and events granted to SiteToast or Internal are also
// false.
TEST(ChannelManifest, CheckChannelAnswersForTheShellOnly) {
  struct Case {
    std::string_view name;
    ChannelDirection direction;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"desktop:state", ChannelDirection::Invoke, true},
      {"desktop:state", ChannelDirection::Event, false},
      {"desktop:state", ChannelDirection::Send, false},
      {"desktop:state-changed", ChannelDirection::Event, true},
      {"desktop:state-changed", ChannelDirection::Invoke, false},
      // Event to shell, send to the site toast only.
      {"desktop:diagnostics:site-toast-action", ChannelDirection::Event, true},
      {"desktop:diagnostics:site-toast-action", ChannelDirection::Send, false},
      {"desktop:diagnostics:site-toast-action", ChannelDirection::Invoke, false},
      {"desktop:diagnostics:site-toast-height", ChannelDirection::Send, false},
      {"desktop:diagnostics:render-site-toast", ChannelDirection::Event, false},
      {"host:ready", ChannelDirection::Event, false},
      {"shell-menu:state", ChannelDirection::Send, true},
      {"shell-menu:state", ChannelDirection::Invoke, false},
      {"shell-quit:decision", ChannelDirection::Send, true},
      {"desktop:shell-background", ChannelDirection::Send, true},
      {"shell-quit:requested", ChannelDirection::Event, true},
      {"desktop-entry-changed", ChannelDirection::Event, true},
      {"cloud:original:put", ChannelDirection::Invoke, true},
      {"desktop:mcp:creation:changed", ChannelDirection::Event, true},
      {"source-comments:request", ChannelDirection::Invoke, true},
      {"agency-branding:changed", ChannelDirection::Event, true},
      // Page commands and host-calls never pass through the manifest.
      {"stage:scene", ChannelDirection::Invoke, false},
      {"frame:probe", ChannelDirection::Invoke, false},
      {"native:register-draft-preview", ChannelDirection::Invoke, false},
      {"native:", ChannelDirection::Event, false},
      {"", ChannelDirection::Invoke, false},
      // Names are compared exactly: no case folding, no trimming, no prefix match.
      {"Desktop:state", ChannelDirection::Invoke, false},
      {"desktop:state ", ChannelDirection::Invoke, false},
      {"desktop:", ChannelDirection::Invoke, false},
      {"desktop", ChannelDirection::Invoke, false},
      {"cloud:original-put", ChannelDirection::Invoke, false},
      {std::string_view("desktop:state\0", 14), ChannelDirection::Invoke, false},
  };
  // The case at the end of the list is 14 bytes with a trailing NUL, so the lookup must compare by
  // length and not stop at the NUL as a C string would.
  for (const auto& c : cases) {
    EXPECT_EQ(check_channel(c.name, c.direction), c.allowed) << c.name << " " << direction_name(c.direction);
  }
}

TEST(ChannelManifest, NotInvokeGrantsAreExactlyTheseAndEveryOtherEntryIsOneInvokeToShell) {
  using D = ChannelDirection;
  using C = CallerClass;
  // The order of each vector matters: grants are gathered directions-first, in kDirections order
  // Invoke, Send, Event, which is why site-toast-action lists Send before Event.
  const std::map<std::string_view, std::vector<std::pair<D, C>>> not_invoke = {
      {"agency-branding:changed", {{D::Event, C::Shell}}},
      {"collections:editor:changed", {{D::Event, C::Shell}}},
      {"composition:inspiration-changed", {{D::Event, C::Shell}}},
      {"composition:progress", {{D::Event, C::Shell}}},
      {"desktop-entry-changed", {{D::Event, C::Shell}}},
      {"desktop:agent:build-changed", {{D::Event, C::Shell}}},
      {"desktop:agent:changed", {{D::Event, C::Shell}}},
      {"desktop:cms-export:progress", {{D::Event, C::Shell}}},
      {"desktop:diagnostics:changed", {{D::Event, C::Shell}}},
      {"desktop:diagnostics:render-site-toast", {{D::Event, C::SiteToast}}},
      {"desktop:diagnostics:site-toast-action", {{D::Send, C::SiteToast}, {D::Event, C::Shell}}},
      {"desktop:diagnostics:site-toast-height", {{D::Send, C::SiteToast}}},
      {"desktop:flows:changed", {{D::Event, C::Shell}}},
      {"desktop:mcp:changed", {{D::Event, C::Shell}}},
      {"desktop:mcp:creation:changed", {{D::Event, C::Shell}}},
      {"desktop:mcp:inspect-plotweave", {{D::Event, C::Shell}}},
      {"desktop:mcp:navigate", {{D::Event, C::Shell}}},
      {"desktop:mcp:work-changed", {{D::Event, C::Shell}}},
      {"desktop:project-access:changed", {{D::Event, C::Shell}}},
      {"desktop:project-creation-changed", {{D::Event, C::Shell}}},
      {"desktop:project-folder-drop", {{D::Event, C::Shell}}},
      {"desktop:plotweave-image-drop", {{D::Event, C::Shell}}},
      {"desktop:shell-background", {{D::Send, C::Shell}}},
      {"desktop:state-changed", {{D::Event, C::Shell}}},
      {"editor:changed", {{D::Event, C::Shell}}},
      {"editor:selection-action", {{D::Event, C::Shell}}},
      {"github-repositories:changed", {{D::Event, C::Shell}}},
      {"host:ready", {{D::Event, C::Internal}}},
      {"library:projects-changed", {{D::Event, C::Shell}}},
      {"live-review:changed", {{D::Event, C::Shell}}},
      {"native-play:changed", {{D::Event, C::Shell}}},
      {"preview-fullscreen:changed", {{D::Event, C::Shell}}},
      {"project-link:changed", {{D::Event, C::Shell}}},
      {"review-session:event", {{D::Event, C::Shell}}},
      {"schematic:changed", {{D::Event, C::Shell}}},
      {"schematic:styles", {{D::Event, C::Shell}}},
      {"shell-menu:command", {{D::Event, C::Shell}}},
      {"shell-menu:state", {{D::Send, C::Shell}}},
      {"shell-quit:decision", {{D::Send, C::Shell}}},
      {"shell-quit:requested", {{D::Event, C::Shell}}},
  };
  // 40 entries here plus 375 single invoke-to-shell entries make up the 415 channels.
  ASSERT_EQ(not_invoke.size(), 40U);
  for (const Channel& channel : manifest()) {
    std::vector<std::pair<D, C>> grants;
    for (const auto d : kDirections) {
      for (const auto c : kClasses) {
        if (channel.grants(d, c)) grants.emplace_back(d, c);
      }
    }
    const auto it = not_invoke.find(channel.name);
    const std::vector<std::pair<D, C>> expected =
        it == not_invoke.end() ? std::vector<std::pair<D, C>>{{D::Invoke, C::Shell}} : it->second;
    EXPECT_EQ(grants, expected) << channel.name;
  }
  // The reverse check keeps a name in the map that no longer exists in the manifest from passing
  // silently.
  for (const auto& [name, grants] : not_invoke) EXPECT_NE(find_channel(name), nullptr) << name;
}

// The generated table must be exactly what the source text says: read the source with the program's
// own strict reader and compare entry by entry.
TEST(ChannelManifest, GeneratedTableEqualsItsSource) {
  // The source is read with the strict JSON reader, so a syntax error stops the test before any
  // comparison.
  const std::string text = read_file(kSourcePath);
  // Pretty-printed, one entry per line and a final line feed.
  EXPECT_EQ(text.size(), 22829U);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  const auto doc = json::read(text);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->is_array());
  // For each name the map holds one set of classes per direction, indexed by the direction's
  // numeric value, which must lie below kDirectionCount.
  std::map<std::string, std::array<std::set<CallerClass>, kDirectionCount>> source;
  for (const auto& entry : doc->get_array()) {
    ASSERT_TRUE(entry.is_array() && entry.get_array().size() == 2) << json::write(entry);
    const auto& pair = entry.get_array();
    ASSERT_TRUE(pair[0].is_string() && pair[1].is_object()) << json::write(entry);
    // A name repeated in the source would merge into one map entry, and the size check below would
    // then fail.
    auto& grants = source[std::string(pair[0].get_string())];
    for (const auto& kv : pair[1].get_object()) {
      // An unknown direction key stops the test instead of being skipped.
      const auto d = direction_from_name(std::string_view(kv.key().data(), kv.key().size()));
      ASSERT_TRUE(d) << json::write(entry);
      ASSERT_TRUE(kv.value().is_array()) << json::write(entry);
      for (const auto& c : kv.value().get_array()) {
        const auto cls = read_caller_class(c);
        ASSERT_TRUE(cls) << json::write(entry);
        // A class listed twice under one direction collapses into one set member.
        grants[static_cast<std::size_t>(*d)].insert(*cls);
      }
    }
  }
  // Equal sizes, plus every manifest name being found below, mean the two name sets are identical.
  ASSERT_EQ(source.size(), manifest().size());
  for (const Channel& channel : manifest()) {
    const auto it = source.find(std::string(channel.name));
    ASSERT_NE(it, source.end()) << channel.name;
    for (const auto d : kDirections) {
      for (const auto c : kClasses) {
        // Every direction and class pair is compared in both directions, so an extra grant on
        // either side fails, as does a missing one.
        EXPECT_EQ(channel.grants(d, c), it->second[static_cast<std::size_t>(d)].count(c) == 1)
            << channel.name << " " << direction_name(d) << " " << caller_class_name(c);
      }
    }
  }
}

TEST(ChannelNames, DirectionsAndClassesReadAsNameEnumerations) {
  // Each name must read back to the same enumerator.
  for (const auto d : kDirections) EXPECT_EQ(direction_from_name(direction_name(d)), d);
  for (const auto c : kClasses) EXPECT_EQ(caller_class_from_name(caller_class_name(c)), c);
  EXPECT_EQ(direction_name(ChannelDirection::Send), "send");
  EXPECT_EQ(caller_class_name(CallerClass::SiteToast), "site-toast");
  EXPECT_EQ(caller_class_name(CallerClass::PreviewToolbar), "preview-toolbar");

  struct Case {
    std::string_view json;
    std::optional<ChannelDirection> direction;
  };
  // A direction reads from a bare string or from a one-key object with a null value. Wrong case,
  // unknown names, an empty name, a non-null value, two keys, an array or a scalar are all
  // refused.
  const std::vector<Case> cases = {
      {R"("invoke")", ChannelDirection::Invoke},
      {R"("event")", ChannelDirection::Event},
      {R"({"send":null})", ChannelDirection::Send},
      {R"("Invoke")", std::nullopt},
      {R"("constructor")", std::nullopt},
      {R"("__proto__")", std::nullopt},
      {R"("")", std::nullopt},
      {R"({"send":1})", std::nullopt},
      {R"({"send":null,"event":null})", std::nullopt},
      {R"(["send"])", std::nullopt},
      {"null", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = json::read(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(read_direction(*v), c.direction) << c.json;
  }
  const auto toast = json::read(R"("site-toast")");
  // Class names use hyphens, so the underscore spelling is refused.
  EXPECT_EQ(read_caller_class(*toast), CallerClass::SiteToast);
  const auto underscored = json::read(R"("site_toast")");
  EXPECT_EQ(read_caller_class(*underscored), std::nullopt);
}

}  // namespace
}  // namespace qm::contract::channels
