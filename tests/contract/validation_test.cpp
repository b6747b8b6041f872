/*
 * Checks the identifier, text and URL rules. Identifiers are ASCII letters and digits, with '-',
 * '.', ':' and '_' allowed after the first byte, up to kIdentifierMax bytes. The text rule caps
 * length in bytes and refuses NUL. parse_url accepts an absolute URL of at most kUrlMax bytes and
 * returns its normalized href and parts. The two byte rules are also checked at compile time.
 */
#include "contract/validation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::contract::validation {
namespace {

using namespace std::string_literals;

// The two byte rules are constexpr; the compiler checks a few cases as well.
static_assert(identifier("a") && identifier("0") && !identifier("") && !identifier("-a"));
// The last case is 2 bytes under a limit of 8, so it fails only because of the embedded NUL.
static_assert(text("", 0) && text("abc", 3) && !text("abcd", 3) && !text(std::string_view("a\0", 2), 8));

// Any byte outside ASCII letters, digits and the four punctuation marks fails anywhere, including
// non-ASCII bytes, DEL, NUL, space, '/', '+' and '@'. Punctuation may not come first.
TEST(IdentifierRule, Table) {
  const std::string max(kIdentifierMax, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"Z", true},
      {"7", true},
      {"a-.:_", true},                 // all four punctuation bytes after a letter
      {"9_z:Y.x-1", true},
      {max, true},                     // exactly 128 letters
      {"", false},
      {max + "a", false},              // 129 letters
      {"-a", false},
      {".a", false},
      {":a", false},
      {"_a", false},
      {"a b", false},
      {"a/b", false},
      {"\xc3\xa9", false},             // é
      {"a\xc3\xa9", false},
      {"a\x7f", false},
      {"a\0b"s, false},
      {"a+b", false},
      {"a@b", false},
  };
  for (const auto& [value, pass] : cases) EXPECT_EQ(identifier(value), pass) << '"' << value << '"';
}

// The limit counts bytes, not characters: 2048 two-byte characters fill 4096 bytes exactly, and
// one more character fails. NUL fails in any position, even within the limit.
TEST(TextRule, Table) {
  constexpr std::size_t kLimit = 4096;
  std::string two_byte_chars;
  for (int i = 0; i < 2048; ++i) two_byte_chars += "\xc3\xa9";  // 2048 characters, 4096 bytes
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {std::string(kLimit, 'x'), true},
      {std::string(kLimit + 1, 'x'), false},
      {"\0"s, false},
      {"abc\0"s, false},
      {"a\0bc"s, false},
      {std::string(kLimit - 1, 'x') + '\0', false},
      {two_byte_chars, true},
      {two_byte_chars + "\xc3\xa9", false},
      {"\x01\t\n\x7f\xff", true},  // control characters and any other byte pass
  };
  for (const auto& [value, pass] : cases) {
    EXPECT_EQ(text(value, kLimit), pass) << value.size() << " bytes";
  }
  // A zero limit accepts only the empty string.
  EXPECT_TRUE(text("", 0));
  EXPECT_FALSE(text("a", 0));
}

// parse_url normalizes its input: the scheme and host are lowercased, the default port 80 for http
// is dropped, dot segments are resolved, and bytes from 0x7F up in the path are percent-encoded.
TEST(UrlRule, Passes) {
  struct Case {
    std::string input;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"vremo://localhost/vremo.html", "vremo://localhost/vremo.html"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
      {"HTTP://LOCALHOST:80/a/../b", "http://localhost/b"},
      {"http://[::1]:8080/x?y#z", "http://[::1]:8080/x?y#z"},
      // A non-ASCII character inside the path comes back percent-encoded.
      {"http://127.0.0.1:5173/\xc3\xbc.html", "http://127.0.0.1:5173/%C3%BC.html"},
      // White space counts only at the ends; inside, these are just non-ASCII characters.
      {"http://h/a\xc2\xa0" "b", "http://h/a%C2%A0b"},
      {"http://h/a\xc2\x85" "b", "http://h/a%C2%85b"},
      // Not White_Space: zero width space, Mongolian vowel separator, byte order mark.
      {"http://h/\xe2\x80\x8b", "http://h/%E2%80%8B"},
      {"http://h/\xe1\xa0\x8e", "http://h/%E1%A0%8E"},
      // Bytes from 0x7F up pass the byte check.
      {"http://h/\x7f", "http://h/%7F"},
      // Empty user info is no user name and no password.
      {"http://@h/", "http://h/"},
      {"http://:@h/", "http://h/"},
      {"mailto:someone", "mailto:someone"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href, href);
  }

  // An absent port or query comes back as an empty optional, and the path keeps its leading slash.
  const auto app = parse_url("vremo://localhost/vremo.html");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->scheme, "vremo");
  EXPECT_EQ(app->host, "localhost");
  EXPECT_EQ(app->port, std::nullopt);
  EXPECT_EQ(app->path, "/vremo.html");
  EXPECT_EQ(app->query, std::nullopt);

  const auto loopback = parse_url("http://127.0.0.1:5173/index.html");
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->port, 5173);
  EXPECT_EQ(loopback->path, "/index.html");
}

// Refused: more than kUrlMax bytes, NUL, ASCII or Unicode white space at either end, ASCII white
// space, control bytes or a backslash anywhere, relative forms, any user name or password, an
// out-of-range port, invalid UTF-8 and a non-ASCII host.
TEST(UrlRule, Fails) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty: no scheme"},
      {"http://h/" + std::string(kUrlMax + 1 - 9, 'a'), "4097 bytes that would parse"},
      {"http://h/a\0b"s, "NUL inside"},
      {"\0http://h/"s, "NUL first"},
      {" http://h/", "leading space"},
      {"http://h/ ", "trailing space"},
      {"http://h/\xc2\xa0", "trailing no-break space"},
      {"\xc2\xa0http://h/", "leading no-break space"},
      {"http://h/\xe2\x80\xa8", "trailing line separator"},
      {"\xe2\x80\xa9http://h/", "leading paragraph separator"},
      {"http://h/\xc2\x85", "trailing next line U+0085"},
      {"http://h/\xe1\x9a\x80", "trailing U+1680"},
      {"http://h/\xe2\x80\x80", "trailing U+2000"},
      {"http://h/\xe2\x80\x8a", "trailing U+200A"},
      {"http://h/\xe2\x80\xaf", "trailing U+202F"},
      {"http://h/\xe2\x81\x9f", "trailing U+205F"},
      {"\xe3\x80\x80http://h/", "leading U+3000"},
      {"http://h/\x0b", "trailing vertical tab"},
      {"http://h/a b", "space inside"},
      {"http://h/a\tb", "tab inside (the parser would drop it)"},
      {"http://h/a\nb", "line feed inside"},
      {"http://h/a\rb", "carriage return inside"},
      {"http://h/a\x1f" "b", "C0 control inside"},
      {"http://h/a\\b", "backslash in the path"},
      {"http:\\\\h/", "backslash after the scheme"},
      {"http://h/?\\", "backslash in the query"},
      {"/vremo.html", "a path without a scheme"},
      {"vremo.html", "relative reference"},
      {"//localhost/vremo.html", "scheme-relative reference"},
      {"http://user@h/", "user name"},
      {"http://user:pw@h/", "user name and password"},
      {"http://:pw@h/", "password with an empty user name"},
      {"vremo://user@localhost/vremo.html", "user name in a non-special URL"},
      {"http://h:65536/", "port out of range"},
      {"http://h/\xff", "invalid UTF-8"},
      {"http://\xc3\xbc.com/", "non-ASCII host (IDNA not carried)"},
      {"\xef\xbb\xbfhttp://h/", "a byte order mark is no white space, and no scheme letter either"},
  };
  for (const auto& [input, why] : cases) EXPECT_FALSE(parse_url(input)) << why;
}

// A URL of exactly kUrlMax bytes passes, and one byte more fails.
TEST(UrlRule, LengthLimitIsInclusive) {
  const std::string prefix = "http://h/";
  const std::string exact = prefix + std::string(kUrlMax - prefix.size(), 'a');
  ASSERT_EQ(exact.size(), kUrlMax);
  EXPECT_TRUE(parse_url(exact));
  EXPECT_FALSE(parse_url(exact + "a"));
}

}  // namespace
}  // namespace qm::contract::validation
