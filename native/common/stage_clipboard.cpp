/*
 * Applies the drawing stage's clipboard rules as pure checks on facts the platform layer gathers:
 * which text may be pasted as a drawing, when the canvas owns the clipboard, and which key presses
 * act.
 */
#include "common/stage_clipboard.h"

#include "support/utf8.h"

namespace qm::stage_clipboard {

bool acceptable_paste(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kReadBytesMax || !bytes.starts_with(kMarker)) return false;
  std::size_t units = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto c = utf8::decode(bytes, at);
    if (!c) return false;
    // A code point above 0xFFFF takes two UTF-16 units, so 100 such code points count 200.
    units += *c > 0xFFFF ? 2 : 1;
    if (units > kReadUnitsMax) return false;
  }
  return true;
}

bool owns(const Ownership& f) {
  return f.in_window && f.focused && f.has_stage && f.shown && f.has_area && f.window_active;
}

KeyAnswer clipboard_key(const KeyPress& press) {
  constexpr std::uint32_t kCounted = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;
  // Command with Shift masks to a value other than kCommandFlag and is left unhandled; Caps Lock
  // lies outside the mask.
  if ((press.modifier_flags & kCounted) != kCommandFlag || !press.in_view_window) return {};
  std::optional<Action> action;
  switch (press.character) {
    case U'c':
      action = Action::Copy;
      break;
    case U'x':
      action = Action::Cut;
      break;
    case U'v':
      action = Action::Paste;
      break;
    default:
      return {};
  }
  if (press.repeat) return KeyAnswer{true, std::nullopt};
  return KeyAnswer{true, action};
}

}  // namespace qm::stage_clipboard
