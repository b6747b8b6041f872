// The folder drop grant on a clock the test moves: one-shot tokens, their deadline, the path rules
// and the point the page is told.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "files/backup_files.h"
#include "files/project_drop.h"

namespace qm::shell {
namespace {

using board_backup::testing_support::FakeTime;
using std::chrono::seconds;
using Paths = std::vector<std::string>;
using project_drop::Clock;

// Fixture whose ProjectDrops reads time through a lambda over the shared FakeTime, so advancing
// time_ moves the deadline check with no real waiting.
class ProjectDropTest : public ::testing::Test {
 protected:
  // Declared before drops_ so it is constructed first; members are initialised in declaration
  // order, and the lambda below copies this pointer.
  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  ProjectDrops drops_{{}, [t = time_] { return t->now(); }};

  // Issues a grant for one path at the current fake time; on refusal it records a failure and
  // returns an empty string, which consume is expected to reject, so the test keeps running.
  std::string grant(const std::string& path = "/home/me/site") {
    auto token = drops_.issue(Paths{path}, time_->now());
    EXPECT_TRUE(token.has_value());
    return token.value_or("");
  }
};

TEST_F(ProjectDropTest, ATokenIsThirtyTwoLowerHexDigitsAndRedeemsOnce) {
  const std::string token = grant();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The first consume hands back the granted path; the second finds the token already spent.
  EXPECT_EQ(drops_.consume(token), "/home/me/site");
  EXPECT_EQ(drops_.consume(token), std::nullopt);
}

// 14 seconds redeems and 15 does not, so the grant holds only while less than 15 seconds have
// passed since the drop.
TEST_F(ProjectDropTest, TheGrantEndsFifteenSecondsAfterTheDrop) {
  struct Case {
    seconds after;
    bool redeemed;
  };
  // Fake time accumulates across cases (14, then 29, then 69 seconds past the start), but each
  // case issues a fresh grant at the current time, so each is measured from its own drop.
  for (const Case c : {Case{seconds(14), true}, Case{seconds(15), false}, Case{seconds(40), false}}) {
    const std::string token = grant();
    time_->advance(c.after);
    EXPECT_EQ(drops_.consume(token).has_value(), c.redeemed) << c.after.count();
  }
}

// After a consume at the deadline fails, winding the clock back to one second after the drop still
// fails, so expiry ends the grant for good rather than only comparing times.
TEST_F(ProjectDropTest, AnExpiredGrantIsGoneForAnEarlierClock) {
  const auto dropped = time_->now();
  auto clock = std::make_shared<Clock::time_point>(dropped);
  ProjectDrops drops{{}, [clock] { return *clock; }};
  const auto token = drops.issue(Paths{"/p"}, dropped);
  ASSERT_TRUE(token);
  *clock = dropped + seconds(15);
  EXPECT_EQ(drops.consume(*token), std::nullopt);
  *clock = dropped + seconds(1);
  EXPECT_EQ(drops.consume(*token), std::nullopt);
}

TEST_F(ProjectDropTest, AWrongOrMalformedTokenLeavesTheGrantRedeemable) {
  const std::string token = grant();
  // Upper-case hexadecimal: the first letter raised, or an "A" in front of the digits.
  std::string upper = token;
  const auto letter = upper.find_first_of("abcdef");
  // When the token holds no letter, its first digit is overwritten with 'A', so upper still
  // differs from token in exactly one character.
  if (letter == std::string::npos) upper[0] = 'A';
  else upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
  std::string other = token;
  // Flips the last digit between '0' and '1', giving a token of the right length and alphabet that
  // differs in one place.
  other[31] = other[31] == '0' ? '1' : '0';
  // One digit off, upper case, 31 digits, 33 digits, empty, and 32 non-hex characters; none may
  // spend the grant.
  for (const std::string& wrong : {other, upper, token.substr(0, 31), token + "0", std::string(), std::string(32, 'g')}) {
    EXPECT_EQ(drops_.consume(wrong), std::nullopt) << wrong;
  }
  EXPECT_EQ(drops_.consume(token), "/home/me/site");
}

// Only one grant lives at a time: a later issue, even a refused one, or clear ends the earlier
// token.
TEST_F(ProjectDropTest, ANewDropOrAClearEndsTheGrant) {
  const std::string first = grant("/first");
  const std::string second = grant("/second");
  EXPECT_EQ(drops_.consume(first), std::nullopt);
  EXPECT_EQ(drops_.consume(second), "/second");

  const std::string kept = grant("/kept");
  EXPECT_EQ(drops_.issue(Paths{"/a", "/b"}, time_->now()), std::nullopt);
  EXPECT_EQ(drops_.consume(kept), std::nullopt) << "a refused drop still ends the earlier grant";

  const std::string cleared = grant("/cleared");
  drops_.clear();
  EXPECT_EQ(drops_.consume(cleared), std::nullopt);
}

TEST_F(ProjectDropTest, OnlyOneAbsoluteUtf8PathOfUpTo4096BytesIsGranted) {
  // 4096 bytes in all, counting the leading slash.
  const std::string longest = "/" + std::string(4095, 'a');
  struct Case {
    const char* what;
    Paths paths;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"absolute", {"/Users/me/My Site"}, true},
      {"4096 bytes", {longest}, true},
      {"root", {"/"}, true},
      {"non-ASCII", {"/home/\xC3\xA9t\xC3\xA9"}, true},
      {"4097 bytes", {longest + "a"}, false},
      {"relative", {"home/me"}, false},
      {"empty (no local file)", {""}, false},
      {"not UTF-8", {"/home/\xFF"}, false},
      {"NUL inside", {std::string("/home\0me", 8)}, false},
      {"none", {}, false},
      {"two", {"/a", "/b"}, false},
  };
  // Each granted case is consumed at once, so the path handed back must be the single path that
  // was given.
  for (const Case& c : cases) {
    const auto token = drops_.issue(c.paths, time_->now());
    EXPECT_EQ(token.has_value(), c.granted) << c.what;
    if (token) {
      EXPECT_EQ(drops_.consume(*token), c.paths.front()) << c.what;
    }
  }
}

// Floors toward negative infinity and saturates: -0.5 gives -1, -3.2 gives -4, 2147483647.5 gives
// kMax, and 4e9 or 1e300 give kMax.
TEST(DropPoint, IsFlooredAndHeldToThe32BitRange) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<std::pair<double, std::int32_t>> cases = {
      {120.7, 120},         {-3.2, -4},           {0.0, 0},     {-0.0, 0},    {-0.5, -1},
      {2147483646.9, kMax - 1}, {2147483647.5, kMax}, {4e9, kMax}, {1e300, kMax},
      {-2147483648.0, kMin}, {-2147483648.5, kMin}, {-4e9, kMin}, {-1e300, kMin},
  };
  for (const auto& [css, expected] : cases) EXPECT_EQ(project_drop::css_coordinate(css), expected) << css;
}

TEST(DropRecord, HoldsExactlyThePointAndTheTokenOrNull) {
  // Keys come out in the order x, y, token, and a missing token is written as JSON null.
  EXPECT_EQ(json::write(project_drop::drop_record(120, -4, std::nullopt)), R"({"x":120,"y":-4,"token":null})");
  EXPECT_EQ(json::write(project_drop::drop_record(1, 2, std::string(32, 'a'))),
            R"({"x":1,"y":2,"token":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");
}

}  // namespace
}  // namespace qm::shell
