/*
 * Reads an accelerator text, split on '+', into modifier bits and one key. Each token is first
 * matched against the modifier names, ignoring case. A token that is not a modifier must be the
 * key, which key_of reads as a printable character, a character name, a key name or F1 to F24. Any
 * token after the key fails the parse, and so does a text with no key. For example,
 * "CmdOrCtrl+Shift+P" gives QM_MOD_PRIMARY|QM_MOD_SHIFT and key "p".
 */
#include "shell/accelerator.h"

#include <array>
#include <utility>

#include "qm/menu.h"

namespace qm::shell::accelerator {
namespace {

// Folds only ASCII A to Z, so other bytes must match exactly; texts of different lengths never
// match.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Several spellings share one bit, and CmdOrCtrl/CommandOrControl give QM_MOD_PRIMARY, a bit
// distinct from both Control and Super; matching ignores case, so "shift" works too.
constexpr std::array<std::pair<std::string_view, unsigned>, 11> kModifiers = {{
    {"CmdOrCtrl", QM_MOD_PRIMARY},
    {"CommandOrControl", QM_MOD_PRIMARY},
    {"Ctrl", QM_MOD_CONTROL},
    {"Control", QM_MOD_CONTROL},
    {"Shift", QM_MOD_SHIFT},
    {"Alt", QM_MOD_ALT},
    {"Option", QM_MOD_ALT},
    {"Cmd", QM_MOD_SUPER},
    {"Command", QM_MOD_SUPER},
    {"Super", QM_MOD_SUPER},
    {"Meta", QM_MOD_SUPER},
}};

// Keys spelled as words that stand for one character.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kCharacterNames = {{
    {"Plus", "+"},
    {"Equal", "="},
    {"Minus", "-"},
    {"Comma", ","},
    {"Period", "."},
    {"Slash", "/"},
    {"Backslash", "\\"},
    {"Semicolon", ";"},
    {"Quote", "'"},
    {"Backquote", "`"},
    {"BracketLeft", "["},
    {"BracketRight", "]"},
}};

// key_of answers the table's spelling, not the token's, so "pageup" becomes "PageUp".
constexpr std::array<std::string_view, 15> kKeyNames = {
    "Space", "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home",
    "End",   "PageUp", "PageDown", "Up", "Down", "Left", "Right",
};

std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 1) {
    const char c = token[0];
    // Refuses space, control bytes and anything past '~' (bytes above 0x7F too, read as signed or
    // not); upper-case letters are lowered, so "P" gives "p".
    if (c <= ' ' || c > '~') return std::nullopt;
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    return std::string(1, c);
  }
  // A character name gives its character, so "equal" gives "=".
  for (const auto& [name, character] : kCharacterNames) {
    if (same_ignoring_case(token, name)) return std::string(character);
  }
  for (const std::string_view name : kKeyNames) {
    if (same_ignoring_case(token, name)) return std::string(name);
  }
  // F1 to F24
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    unsigned n = 0;
    for (const char c : token.substr(1)) {
      // Any non-digit ends the search with none; it does not fall through to the final return with
      // a partial number.
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // The second-character check refuses leading zeros, so "F05" and "F0" fail; "f7" gives "F7",
    // "F24" passes and "F25" fails the range.
    if (token[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse(std::string_view text) {
  Accelerator out;
  std::optional<std::string> key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // An empty token comes from "++" or a trailing '+', and key_of refuses it, so "Ctrl++" fails;
    // the plus key must be written "Plus".
    const std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Checked at the top of each pass, so once the key is read any further token fails, even a
    // modifier: "P+Shift" is refused.
    if (key) return std::nullopt;  // the key comes last
    bool modifier = false;
    for (const auto& [name, bit] : kModifiers) {
      if (same_ignoring_case(token, name)) {
        // A repeated modifier sets the same bit again, so "Ctrl+Control+P" equals "Ctrl+P".
        out.modifiers |= bit;
        modifier = true;
        break;
      }
    }
    if (!modifier) {
      key = key_of(token);
      if (!key) return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached by a text of modifiers only, such as "Ctrl+Shift".
  if (!key) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

}  // namespace qm::shell::accelerator
