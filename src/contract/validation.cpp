#include "contract/validation.h"

#include <cstdint>

#include "support/utf8.h"

namespace qm::contract::validation {
namespace {

// The code point of the well-formed sequence that fills text[at, end) exactly; none otherwise.
std::optional<std::uint32_t> whole_char(std::string_view text, std::size_t at, std::size_t end) {
  std::size_t i = at;
  const auto cp = utf8::decode(text, i);
  if (!cp || i != end) return std::nullopt;
  return *cp;
}

// The Unicode White_Space property (Unicode 15; the set has not changed since Unicode 6.3).
constexpr bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Step 3: trimming Unicode white space would change nothing. Only the first and the last code
// point need looking at: the text is unchanged by trimming exactly when neither is white space.
bool is_trimmed(std::string_view text) {
  if (text.empty()) return true;
  std::size_t after_first = 0;
  const auto first = utf8::decode(text, after_first);
  if (first && is_white_space(*first)) return false;
  // The last code point begins at the last byte that is not a continuation byte (at most 3 back).
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto last = whole_char(text, start, text.size());
  return !(last && is_white_space(*last));
}

}  // namespace

std::optional<url::Url> parse_url(std::string_view text) {
  // 1. At most 4096 bytes.
  if (text.size() > kUrlMax) return std::nullopt;
  // 2. No NUL byte.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // 3. Equal to itself trimmed of Unicode white space at both ends.
  if (!is_trimmed(text)) return std::nullopt;
  // 4. No byte at or below the space, no backslash; bytes from 0x7F up pass.
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == '\\') return std::nullopt;
  }
  // 5. An absolute URL by the WHATWG URL Standard, without a base URL.
  auto url = url::parse(text);
  if (!url) return std::nullopt;
  // 6. No user name and no password (an empty user name with a password fails as well).
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  return url;
}

}  // namespace qm::contract::validation
