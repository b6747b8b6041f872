#pragma once
// UTF-8 well-formedness, as the Unicode standard defines it (no overlong forms, no surrogates,
// nothing above U+10FFFF).
#include <string_view>

namespace qm::shell::utf8 {

bool valid(std::string_view bytes);

}  // namespace qm::shell::utf8
