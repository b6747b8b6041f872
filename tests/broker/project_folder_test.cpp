/*
 * Tests how a project folder record is read from JSON and how its open, reveal and trash actions
 * reach the platform helpers. A record comes either as an object with exactly the keys root, dev
 * and ino, or as a three-element array in that order. Any other shape, a number out of range or
 * written as a fraction, exponent or string, or a root that is not absolute with a usable last
 * part is refused with the native-unavailable sentence. The fixture resets the platform double
 * before and after each test, so the recorded folder calls start empty, and reveal is driven
 * through a callback that the double runs before returning.
 */
#include "broker/project_folder.h"

#include <gtest/gtest.h>

#include <thread>

#include "double/services.h"

namespace qm::broker::project_folder {
namespace {

using platform_double::Services;

// Parses the text, records a test failure if it is not JSON, and hands the value to
// ProjectFolder::parse.
Result<ProjectFolder> parse(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return ProjectFolder::parse(*value);
}

// Writes root as an escaped JSON string but splices dev and ino in raw, so spellings such as 1.0,
// 1e0 or "1" reach the parser exactly as written.
std::string object(std::string_view root, std::string_view dev, std::string_view ino) {
  std::string out = "{\"root\":";
  json::write_string(out, root);
  out += ",\"dev\":" + std::string(dev) + ",\"ino\":" + std::string(ino) + "}";
  return out;
}

TEST(ProjectFolderRecord, ReadsTheObjectAndTheArrayForm) {
  // The device is signed, so -5 is kept as it is.
  auto a = parse(R"({"root": "/home/u/site", "dev": -5, "ino": 77})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->root(), "/home/u/site");
  EXPECT_EQ(a->device(), -5);
  EXPECT_EQ(a->inode(), 77u);
  // In the array form the order is root, device, inode; 9007199254740991 is accepted for both
  // numbers.
  auto b = parse(R"(["/a", 9007199254740991, 9007199254740991])");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->device(), 9'007'199'254'740'991);
  EXPECT_EQ(b->inode(), 9'007'199'254'740'991u);
}

TEST(ProjectFolderRecord, AcceptsOnlyWhatTheRulesAllow) {
  // longest is exactly kMaxRootBytes bytes, a slash followed by kMaxRootBytes-1 letters; one more
  // byte is refused.
  const std::string longest = "/" + std::string(kMaxRootBytes - 1, 'a');
  // Refused roots are "/", "//", "/.", a bare name, empty text and an embedded NUL. Numbers are
  // accepted only up to 9007199254740991 in size, and the pair 0/0 is refused. A fifth key, a
  // missing key, or an array of two or four items is refused too.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {object(longest, "1", "1"), true},
      {object(longest + "a", "1", "1"), false},
      {object("/", "1", "1"), false},
      {object("//", "1", "1"), false},
      {object("/.", "1", "1"), false},
      {object("/..", "1", "1"), true},  // has a parent; the helpers refuse it when acting
      {object("site", "1", "1"), false},
      {object("", "1", "1"), false},
      {object(std::string("/a\0b", 4), "1", "1"), false},
      {object("/a", "-9007199254740991", "1"), true},
      {object("/a", "-9007199254740992", "1"), false},
      {object("/a", "9007199254740992", "1"), false},
      {object("/a", "0", "0"), false},
      {object("/a", "0", "9007199254740992"), false},
      {object("/a", "0", "-1"), false},
      {object("/a", "1.0", "1"), false},
      {object("/a", "1", "1e0"), false},
      {object("/a", "\"1\"", "1"), false},
      {R"({"root": "/a", "dev": 1, "ino": 1, "name": "site"})", false},
      {R"({"root": "/a", "dev": 1})", false},
      {R"(["/a", 1])", false},
      {R"(["/a", 1, 1, 1])", false},
      {R"("/a")", false},
      {"null", false},
  };
  // Every refusal carries the same sentence, whatever rule it broke.
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    EXPECT_EQ(r.has_value(), c.accepted) << c.text;
    if (!r) {
      EXPECT_EQ(r.error(), kNativeUnavailable) << c.text;
    }
  }
}

class ProjectFolderTest : public ::testing::Test {
 public:
  void SetUp() override { Services::get().reset(); }
  void TearDown() override { Services::get().reset(); }
  // Each action test builds its folder from this one fixed record.
  ProjectFolder folder() { return *parse(R"({"root": "/home/u/site", "dev": -3, "ino": 42})"); }
  // The double answers a reveal at once.
  Result<void> reveal(const std::string& profile) {
    // Starts as a failure, so a callback that never runs shows up as an error.
    Result<void> out = fail(std::string("not answered"));
    folder().reveal(profile, [&](Result<void> r) { out = std::move(r); });
    return out;
  }
};

TEST_F(ProjectFolderTest, EachActionAsksItsHelperWithThePathTheIdentityAndTheProfile) {
  EXPECT_TRUE(folder().open("/home/u/.local/share/app").has_value());
  EXPECT_TRUE(reveal("").has_value());
  Result<void> trashed = fail(std::string("not run"));
  // trash is called on a separate thread that is joined at once, so the call is made away from the
  // test's thread.
  std::thread([&] { trashed = folder().trash("/p"); }).join();
  EXPECT_TRUE(trashed.has_value());
  const auto calls = Services::get().folder_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].action, "open");
  EXPECT_EQ(calls[0].path, "/home/u/site");
  EXPECT_EQ(calls[0].device, -3);
  EXPECT_EQ(calls[0].inode, 42u);
  EXPECT_EQ(calls[0].profile, "/home/u/.local/share/app");
  EXPECT_EQ(calls[1].action, "reveal");
  // An empty profile is handed on as no profile at all.
  EXPECT_EQ(calls[1].profile, std::nullopt);
  EXPECT_EQ(calls[2].action, "trash");
  EXPECT_EQ(calls[2].profile, "/p");
}

TEST_F(ProjectFolderTest, AFolderTheHelpersDoNotConfirmGetsTheActionsSentence) {
  // With the helpers refusing, open and reveal give the moved-or-unavailable sentence, while trash
  // has a sentence of its own.
  Services::get().folder_helpers_succeed = false;
  EXPECT_EQ(folder().open("/p").error(), kMovedOrUnavailable);
  EXPECT_EQ(reveal("/p").error(), kMovedOrUnavailable);
  EXPECT_EQ(folder().trash("/p").error(), kTrashFailed);
}

}  // namespace
}  // namespace qm::broker::project_folder
