#pragma once
// Accelerator texts as the menu definition writes them: modifiers and one key joined with "+",
// such as "CmdOrCtrl+Shift+P" or "CmdOrCtrl+Equal", read into the platform's modifier bits and key.
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell::accelerator {

struct Accelerator {
  unsigned modifiers = 0;  // QM_MOD_* bits
  std::string key;         // one printable ASCII character (letters in lower case) or a key name
  bool operator==(const Accelerator&) const = default;
};

// None for a text the shell cannot read: an unknown modifier or key, no key, or more than one.
std::optional<Accelerator> parse(std::string_view text);

}  // namespace qm::shell::accelerator
