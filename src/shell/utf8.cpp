/*
 * Checks bytes as well-formed UTF-8 one sequence at a time: the lead byte fixes the length and the
 * allowed range of the second byte, and every later byte must be a continuation byte.
 */
#include "shell/utf8.h"

#include <cstdint>

namespace qm::shell::utf8 {

bool valid(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      // These narrowed ranges reject overlong forms and surrogates, e.g. ED A0 80 fails because A0
      // exceeds 9F.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the input is invalid.
    if (n - i < len) return false;
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto c = static_cast<std::uint8_t>(bytes[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace qm::shell::utf8
