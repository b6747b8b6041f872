/*
 * Writes each byte as two lower-case hex digits, high nibble first, with a dash before bytes 4, 6,
 * 8 and 10, for 36 characters.
 */
#include "support/uuid.h"

namespace qm {

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace qm
