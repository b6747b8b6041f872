#include "contract/validation.h"

#include <cstdint>

namespace qm::contract::validation {
namespace {

// The code point that starts at `at`, when a well-formed UTF-8 sequence of exactly `len` bytes
// (len from 1 to 4) does; none otherwise. Malformed ends are no white space: the parser refuses them.
std::optional<std::uint32_t> decode(std::string_view text, std::size_t at, std::size_t len) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t need = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) {
    need = 1;
    cp = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    cp = b & 0x07u;
  } else {
    return std::nullopt;
  }
  if (need != len || text.size() - at < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[at + k]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cont & 0x3Fu);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return std::nullopt;
  return cp;
}

// Length of the UTF-8 sequence that a lead byte announces (1 for ASCII and for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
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
  const auto first = decode(text, 0, sequence_length(static_cast<unsigned char>(text[0])));
  if (first && is_white_space(*first)) return false;
  // The last code point begins at the last byte that is not a continuation byte (at most 3 back).
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto last = decode(text, start, text.size() - start);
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
