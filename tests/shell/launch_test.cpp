/*
 * Tests Launch. parse accepts a launch with no further argument and refuses any other. It names
 * invalid UTF-8 in the first further argument, a profile-dir override, or an unknown argument.
 * preflight_profile_override asks for the data directory only when an override is set, then checks
 * the override path. fixture_of yields nothing for a default Launch.
 */
#include "shell/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::shell {
namespace {

struct ParseCase {
  std::vector<std::string> arguments;
  std::string refusal;  // empty: accepted
};

class LaunchParse : public testing::TestWithParam<ParseCase> {};

TEST_P(LaunchParse, RefusesEveryArgumentWithItsSentence) {
  const auto& c = GetParam();
  // The vector includes the program name; an empty vector is accepted too.
  const auto parsed = Launch::parse(c.arguments);
  if (c.refusal.empty()) {
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->profile_override);
    EXPECT_FALSE(parsed->fixture);
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.refusal);
  }
}

// UTF-8 validity of the first further argument is checked before its prefix, so an invalid byte
// after --profile-dir= gives the not-Unicode refusal. The exact prefix with any value, even an
// empty one, gives the override refusal. The prefix is case-sensitive, and valid non-ASCII text is
// merely unknown.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchParse,
    testing::Values(
        ParseCase{{"quillmere"}, ""},
        ParseCase{{}, ""},
        ParseCase{{"quillmere", "--profile-dir="}, std::string(kLaunchProfileOverride)},
        ParseCase{{"quillmere", "--profile-dir=/tmp/p"}, std::string(kLaunchProfileOverride)},
        // The option name without its equals sign is 13 bytes: not an override.
        ParseCase{{"quillmere", "--profile-dir"}, std::string(kLaunchUnknownArgument)},
        ParseCase{{"quillmere", "--PROFILE-DIR=/tmp"}, std::string(kLaunchUnknownArgument)},
        ParseCase{{"quillmere", ""}, std::string(kLaunchUnknownArgument)},
        ParseCase{{"quillmere", "quillmere://open"}, std::string(kLaunchUnknownArgument)},
        // Only the first further argument is examined.
        ParseCase{{"quillmere", "--verbose", "--profile-dir=/tmp"}, std::string(kLaunchUnknownArgument)},
        ParseCase{{"quillmere", "--profile-dir=/tmp", "\xff"}, std::string(kLaunchProfileOverride)},
        ParseCase{{"quillmere", "\xff"}, std::string(kLaunchNotUnicode)},
        ParseCase{{"quillmere", "--profile-dir=\xc0\xaf"}, std::string(kLaunchNotUnicode)},
        ParseCase{{"quillmere", "\xed\xa0\x80"}, std::string(kLaunchNotUnicode)},
        ParseCase{{"quillmere", "caf\xc3\xa9"}, std::string(kLaunchUnknownArgument)}));

TEST(LaunchPreflight, WithoutOverrideNeverLooksUpTheDataDirectory) {
  bool asked = false;
  // The lookup is passed as a callback, so the test can see whether it was called.
  const auto result = Launch::preflight_profile_override(Launch{}, [&] {
    asked = true;
    return std::optional<std::string>();
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_FALSE(asked);
}

TEST(LaunchPreflight, OverrideNeedsTheDataDirectoryAndPassesTheGuard) {
  Launch options;
  options.profile_override = "/tmp/profile";
  // With an override but no data directory, the refusal is the profiles-directory sentence.
  const auto missing = Launch::preflight_profile_override(options, [] { return std::optional<std::string>(); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kProfilesDirectoryUnavailable);

  options.profile_override = "relative/profile";
  // With a data directory present, a relative override is refused by the path guard, whose reason
  // follows a colon in the sentence.
  const auto relative =
      Launch::preflight_profile_override(options, [] { return std::optional<std::string>("/tmp"); });
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(),
            "Choose an absolute Vremo profile directory: Use an absolute path without parent traversal.");
}

TEST(LaunchFixture, ThisBuildHasNone) { EXPECT_FALSE(Launch::fixture_of(Launch{})); }

}  // namespace
}  // namespace qm::shell
