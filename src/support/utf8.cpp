#include "support/utf8.h"

#include <cstdint>

namespace qm::utf8 {
namespace {

struct Step {
  bool ok;
  std::size_t length;  // of the sequence when ok; of its maximal ill-formed part otherwise
};

// Looks at the sequence starting at `i`; an ill-formed one counts the lead byte and the continuation
// bytes that could still have belonged to it, so that one replacement stands for them.
Step step(std::string_view bytes, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(bytes[i]);
  if (b < 0x80) return {true, 1};
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // below: overlong
    if (b == 0xED) hi = 0x9F;  // above: surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;  // below: overlong
    if (b == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= bytes.size()) return {false, k};
    const auto c = static_cast<std::uint8_t>(bytes[i + k]);
    const std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (c < low || c > high) return {false, k};
  }
  return {true, len};
}

}  // namespace

std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return 0;
  const Step s = step(bytes, at);
  return s.ok ? s.length : 0;
}

std::optional<char32_t> decode(std::string_view bytes, std::size_t& at) {
  const std::size_t length = sequence_length(bytes, at);
  if (length == 0) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[at + k])); };
  static constexpr char32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = byte(0) & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte(k) & 0x3F);
  at += length;
  return code;
}

bool valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step(bytes, i);
    if (!s.ok) return false;
    i += s.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step(bytes, i);
    if (s.ok) {
      out.append(bytes.substr(i, s.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

bool has_control_character(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto c = decode(bytes, at);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return true;
  }
  return false;
}

}  // namespace qm::utf8
