#pragma once
// UTF-8 as the Unicode standard defines it (no overlong forms, no surrogates, nothing above
// U+10FFFF): the one decoder that every reader of outside text uses.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::utf8 {

// The length of the well-formed sequence that starts at bytes[at] (1 to 4), or 0 when the bytes
// there do not start one (also when `at` is at the end).
std::size_t sequence_length(std::string_view bytes, std::size_t at);

// The character at bytes[at], advancing `at` past it; none, and `at` unchanged, when the bytes there
// are not a well-formed sequence.
std::optional<char32_t> decode(std::string_view bytes, std::size_t& at);

bool valid(std::string_view bytes);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Whether the text holds a control character (below U+0020, or U+007F to U+009F) or is not
// well-formed: what paths and URLs named by the service may never carry.
bool has_control_character(std::string_view bytes);

}  // namespace qm::utf8
