#pragma once
// Base64 in the two alphabets of RFC 4648 that the wires use, decoded strictly: a text has exactly
// one accepted spelling, so a value can never be smuggled past a length or content check in a
// second form. Bytes are held in std::string.
//
// Standard: alphabet A-Z a-z 0-9 "+" "/", "=" padding to a multiple of 4, required and canonical.
// URL-safe: alphabet A-Z a-z 0-9 "-" "_", no padding at all.
// Both refuse white space, line breaks, the other alphabet's two characters, non-ASCII bytes and
// non-zero unused bits in the last character.
#include <optional>
#include <string>
#include <string_view>

namespace qm::base64 {

// Standard alphabet with "=" padding.
std::string encode(std::string_view bytes);
// None unless the text is the canonical padded standard form of some bytes.
std::optional<std::string> decode(std::string_view text);

// URL-safe alphabet without padding.
std::string encode_url(std::string_view bytes);
// None unless the text is the canonical unpadded URL-safe form of some bytes.
std::optional<std::string> decode_url(std::string_view text);

}  // namespace qm::base64
