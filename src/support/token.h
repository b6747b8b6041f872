#pragma once
// One-shot grant tokens: 16 random bytes written as 32 lower-case hexadecimal characters, the test
// of that form, and the comparison of a presented token with the granted one, which takes the same
// time wherever the two differ so that a caller cannot find a token byte by byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::token {

inline constexpr std::size_t kBytes = 16;
inline constexpr std::size_t kLength = 2 * kBytes;

// A fresh token from the system's random source.
std::string random_hex();
// Exactly kLength characters of 0-9 a-f.
bool is_hex(std::string_view text);
// Equal texts; the time taken depends on the lengths only, never on where the bytes differ.
bool equal(std::string_view a, std::string_view b);

}  // namespace qm::token
