#include "support/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Marks a byte outside the alphabet; any sextet value above 63 works as the marker.
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable decode_table(std::string_view alphabet) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardDecode = decode_table(kStandard);
constexpr DecodeTable kUrlDecode = decode_table(kUrl);

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out;
  out.resize(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1));
  char* o = out.data();
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    o[0] = alphabet[n >> 18];
    o[1] = alphabet[(n >> 12) & 0x3F];
    o[2] = alphabet[(n >> 6) & 0x3F];
    o[3] = alphabet[n & 0x3F];
    o += 4;
  }
  if (rest == 1) {
    const std::uint32_t n = byte(i) << 16;
    *o++ = alphabet[n >> 18];
    *o++ = alphabet[(n >> 12) & 0x3F];
    if (pad) {
      *o++ = '=';
      *o++ = '=';
    }
  } else if (rest == 2) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    *o++ = alphabet[n >> 18];
    *o++ = alphabet[(n >> 12) & 0x3F];
    *o++ = alphabet[(n >> 6) & 0x3F];
    if (pad) *o++ = '=';
  }
  return out;
}

// Decodes characters that must all be in the alphabet; `text.size() % 4` is 0, 2 or 3 (a
// remainder of 1 cannot come from any bytes). The bits that the last character carries beyond the
// final byte must be zero, or two texts would decode to the same bytes.
std::optional<std::string> decode_with(std::string_view text, const DecodeTable& table) {
  const std::size_t rest = text.size() % 4;
  if (rest == 1) return std::nullopt;
  std::string out;
  out.resize(text.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  char* o = out.data();
  const auto sextet = [&](std::size_t at) {
    return static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[at])]);
  };
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t a = sextet(i), b = sextet(i + 1), c = sextet(i + 2), d = sextet(i + 3);
    if ((a | b | c | d) > 0x3F) return std::nullopt;
    const std::uint32_t n = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<char>(n >> 16);
    o[1] = static_cast<char>((n >> 8) & 0xFF);
    o[2] = static_cast<char>(n & 0xFF);
    o += 3;
  }
  if (rest == 2) {
    const std::uint32_t a = sextet(i), b = sextet(i + 1);
    if ((a | b) > 0x3F || (b & 0x0F) != 0) return std::nullopt;
    *o = static_cast<char>(a << 2 | b >> 4);
  } else if (rest == 3) {
    const std::uint32_t a = sextet(i), b = sextet(i + 1), c = sextet(i + 2);
    if ((a | b | c) > 0x3F || (c & 0x03) != 0) return std::nullopt;
    const std::uint32_t n = a << 18 | b << 12 | c << 6;
    o[0] = static_cast<char>(n >> 16);
    o[1] = static_cast<char>((n >> 8) & 0xFF);
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Up to two "=" close the text; a third, or one anywhere else, is not in the alphabet and fails.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decode_with(text.substr(0, text.size() - pad), kStandardDecode);
}

std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, false); }

std::optional<std::string> decode_url(std::string_view text) { return decode_with(text, kUrlDecode); }

}  // namespace qm::base64
