#include "support/base64.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qm::base64 {
namespace {

struct Vector {
  std::string_view bytes;
  const char* standard;
  const char* url;
};

using namespace std::string_view_literals;

// RFC 4648 section 10, plus bytes whose encodings differ between the two alphabets.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8=", "-_8"},
    {"\xFF\xFF\xFF", "////", "____"},
    {"\x00\x00\x00"sv, "AAAA", "AAAA"},
};

TEST(Base64, KnownVectorsInBothAlphabets) {
  for (const auto& v : kVectors) {
    const std::string bytes(v.bytes);
    EXPECT_EQ(encode(bytes), v.standard);
    EXPECT_EQ(encode_url(bytes), v.url);
    EXPECT_EQ(decode(v.standard), bytes) << v.standard;
    EXPECT_EQ(decode_url(v.url), bytes) << v.url;
  }
}

// Past the first three (length) cases, each refused text has a length that could be valid, so it is
// a character, the padding or the unused bits that must make it fail.
TEST(Base64, StandardRefusesEverythingButTheCanonicalForm) {
  const std::string refused[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zm9",        // length not a multiple of 4
      "Z===",       // three "="
      "====",       // padding alone
      "==Zg",       // padding first
      "Zg==Zg==",   // padding in the middle
      "Zm=v",       // "=" between letters
      "Zh==",       // non-zero unused bits (one byte left)
      "Zm9=",       // non-zero unused bits (two bytes left)
      "Zm9 ",       // trailing space
      " Zm8",       // leading space
      "Zm9v\nYmE",  // line break
      "Zm\r\n",     // line end
      "Zm\t9",      // tab
      "-_8=",       // the URL-safe alphabet
      "+/-_",       // both alphabets mixed
      "Zm\xC3\xA9",   // a non-ASCII letter
      std::string("Zm9\0", 4),  // NUL
      "Zg=\n",      // a line break after the padding
  };
  for (const auto& text : refused) EXPECT_FALSE(decode(text)) << '"' << text << '"';
}

TEST(Base64, UrlSafeRefusesEverythingButTheCanonicalForm) {
  const std::string refused[] = {
      "Zg==",      // padding
      "Zm8=",      // padding
      "Z",         // one character left over
      "Zm9vY",     // one character left over after a whole group
      "Zh",        // non-zero unused bits (one byte left)
      "Zm9",       // non-zero unused bits (two bytes left)
      "+/8",       // the standard alphabet
      "Zm9v Ym",   // space
      "Zm9\n",     // line break
      "Zm\xC3\xA9",  // non-ASCII
      std::string("Zm\0\0", 4),  // NUL
  };
  for (const auto& text : refused) EXPECT_FALSE(decode_url(text)) << '"' << text << '"';
}

TEST(Base64, EveryByteValueDecodesOnlyWhenInTheAlphabet) {
  const std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // The character leads a whole group, so the unused-bit rule does not come into it.
    const std::string group = std::string(1, ch) + "AAA";
    const bool standard = standard_alphabet.find(ch) != std::string_view::npos;
    const bool url = (standard && ch != '+' && ch != '/') || ch == '-' || ch == '_';
    EXPECT_EQ(decode(group).has_value(), standard) << c;
    EXPECT_EQ(decode_url(group).has_value(), url) << c;
  }
}

TEST(Base64, RoundTripsEveryLengthUpTo64) {
  std::uint32_t state = 0x12345678;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<char>(state >> 24);
  };
  for (std::size_t n = 0; n <= 64; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += next();

    const std::string standard = encode(bytes);
    EXPECT_EQ(standard.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(decode(standard), bytes) << n;

    const std::string url = encode_url(bytes);
    EXPECT_EQ(url.size(), (n * 4 + 2) / 3);
    EXPECT_EQ(url.find('='), std::string::npos);
    EXPECT_EQ(decode_url(url), bytes) << n;
  }
}

TEST(Base64, LargeInputRoundTrips) {
  std::string bytes(3 * 1024 * 1024 + 1, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 8));
  EXPECT_EQ(decode(encode(bytes)), bytes);
  EXPECT_EQ(decode_url(encode_url(bytes)), bytes);
}

}  // namespace
}  // namespace qm::base64
