#pragma once
// The three field rules every wire validator is built from. Pure functions over bytes.
#include <cstddef>
#include <optional>
#include <string_view>

#include "support/url.h"

namespace qm::contract::validation {

// Longest identifier on any wire.
inline constexpr std::size_t kIdentifierMax = 128;
// Longest URL the URL rule lets reach the parser.
inline constexpr std::size_t kUrlMax = 4096;

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_", beginning with a letter or digit.
constexpr bool identifier(std::string_view text) {
  if (text.empty() || text.size() > kIdentifierMax) return false;
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(text[0])) return false;
  for (const char c : text) {
    if (!alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

// At most `limit` bytes and no NUL byte; the empty text passes.
constexpr bool text(std::string_view value, std::size_t limit) {
  return value.size() <= limit && value.find('\0') == std::string_view::npos;
}

// The URL rule: the cheap byte checks first, then the absolute-URL parse; none when any step fails.
std::optional<url::Url> parse_url(std::string_view text);

}  // namespace qm::contract::validation
