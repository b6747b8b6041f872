// Drop and transfer tokens: their form, and the comparison that looks at every byte.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/token.h"

namespace qm::token {
namespace {

TEST(Token, IsThirtyTwoLowerHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string t = random_hex();
    EXPECT_TRUE(is_hex(t)) << t;
    seen.insert(t);
  }
  // All 64 draws must differ; the set drops repeats, so a smaller size means random_hex returned
  // some token more than once.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Token, FormAndComparison) {
  const std::string t = "0123456789abcdef0123456789abcdef";
  // Exactly 32 characters are required, and upper-case hex digits are refused even though they
  // name the same values.
  const std::vector<std::pair<std::string, bool>> forms = {
      {t, true}, {t.substr(1), false}, {t + "0", false}, {"0123456789ABCDEF0123456789abcdef", false},
      {std::string(32, 'g'), false}, {"", false},
  };
  for (const auto& [text, ok] : forms) EXPECT_EQ(is_hex(text), ok) << text;

  // Changing only the last byte, or only the first, checks that equal catches a difference at
  // either end of the string.
  std::string last = t;
  last[31] = 'e';
  std::string first = t;
  first[0] = '1';
  const std::vector<std::pair<std::string, bool>> compared = {
      {t, true}, {first, false}, {last, false}, {t.substr(0, 31), false}, {t + "0", false}, {"", false},
  };
  for (const auto& [other, same] : compared) EXPECT_EQ(equal(t, other), same) << other;
  // Two empty strings compare equal even though neither is a valid token.
  EXPECT_TRUE(equal("", ""));
}

}  // namespace
}  // namespace qm::token
