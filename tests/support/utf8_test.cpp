/*
 * Checks the UTF-8 helpers on ill-formed and boundary input: valid, lossy, decode and
 * sequence_length must agree on each case. Each bad sequence is also tried between ASCII letters,
 * so a check that reads past the sequence or damages its neighbours fails.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qm::utf8 {
namespace {

// Each ill-formed sequence, on its own and between ASCII letters; `lossy` shows how many
// replacement characters stand for it (one per maximal ill-formed part).
TEST(Utf8, RefusesEveryIllFormedSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;
  } cases[] = {
      {"overlong two-byte NUL", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong two-byte letter", "\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"low surrogate", "\xED\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lead byte F5", "\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lead byte FF", "\xFF", "\xEF\xBF\xBD"},
      {"truncated two-byte", "\xC3", "\xEF\xBF\xBD"},
      {"truncated three-byte", "\xE2\x82", "\xEF\xBF\xBD"},
      {"truncated four-byte", "\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"stray continuation byte", "\x80", "\xEF\xBF\xBD"},
      {"two stray continuation bytes", "\xBF\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lead then ASCII", "\xE2\x41", "\xEF\xBF\xBD" "A"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(valid(c.bytes)) << c.name;
    EXPECT_FALSE(valid("a" + c.bytes + "b")) << c.name;
    // The lead-then-ASCII case gives one replacement followed by "A", since a cut-short lead must
    // not swallow the ASCII byte after it.
    EXPECT_EQ(lossy(c.bytes), c.lossy) << c.name;
    EXPECT_EQ(lossy("a" + c.bytes + "b"), "a" + c.lossy + "b") << c.name;
    // On failure decode leaves the position where it started, and sequence_length reports 0.
    std::size_t at = 0;
    EXPECT_FALSE(decode(c.bytes, at).has_value()) << c.name;
    EXPECT_EQ(at, 0u) << c.name;
    EXPECT_EQ(sequence_length(c.bytes, 0), 0u) << c.name;
  }
}

TEST(Utf8, DecodesTheEdgesOfEachLength) {
  struct Case {
    std::string bytes;
    char32_t code;
  } cases[] = {
      {std::string(1, '\0'), 0x0},     {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},              {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},         {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},        {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},   {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(valid(c.bytes)) << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(lossy(c.bytes), c.bytes);
    std::size_t at = 0;
    // value_or(0xFFFFFFFF) fills a failed decode with a value no case expects, so a failure shows
    // up as a mismatch.
    EXPECT_EQ(decode(c.bytes, at).value_or(0xFFFFFFFF), c.code) << std::hex << static_cast<std::uint32_t>(c.code);
    // A successful decode moves at past the whole sequence, and sequence_length gives the same
    // length.
    EXPECT_EQ(at, c.bytes.size());
    EXPECT_EQ(sequence_length(c.bytes, 0), c.bytes.size());
  }
  EXPECT_TRUE(valid(""));
  // Decoding starts at the given offset: from 1, the bytes C3 A9 give U+00E9 and move at to 3.
  std::size_t at = 1;
  EXPECT_EQ(decode("a\xC3\xA9", at).value_or(0), U'\u00E9');
  EXPECT_EQ(at, 3u);
}

}  // namespace
}  // namespace qm::utf8
