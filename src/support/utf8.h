#pragma once
// UTF-8 well-formedness, as the Unicode standard defines it (no overlong forms, no surrogates,
// nothing above U+10FFFF).
#include <string>
#include <string_view>

namespace qm::utf8 {

bool valid(std::string_view bytes);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace qm::utf8
