#pragma once
// The usual text form of a 16-byte UUID, for identifiers that the platform takes as text.
#include <array>
#include <cstdint>
#include <string>

namespace qm {

// 8-4-4-4-12 lower-case hexadecimal digits.
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace qm
