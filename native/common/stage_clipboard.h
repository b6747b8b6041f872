#pragma once
// The drawing stage's clipboard rules that every platform layer applies the same way: which
// clipboard text may reach the page as a pasted drawing, when the canvas view owns copy, cut and
// paste, and which key presses are its clipboard keys. Pure functions: facts in, answers out; the
// platform layer gathers the facts from its own views and events.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::stage_clipboard {

// The first line of a copied stage drawing; the drawing's JSON follows it.
inline constexpr std::string_view kMarker = "Quillmere frame drawing v1\n";
// The most clipboard text a paste reads (1 MiB), and the most UTF-16 code units it may hold: the
// page's own limit on a pasted drawing.
inline constexpr std::size_t kReadBytesMax = 1'048'576;
inline constexpr std::size_t kReadUnitsMax = 262'144;

// Clipboard actions by their number on the stage surface.
enum class Action : std::uint8_t { Copy = 0, Cut = 1, Paste = 2 };

// The modifier flags a clipboard key is judged by: Shift, Control, Option and Command (bits 17 to
// 20). Other bits, Caps Lock among them, do not count.
inline constexpr std::uint32_t kShiftFlag = 1u << 17;
inline constexpr std::uint32_t kControlFlag = 1u << 18;
inline constexpr std::uint32_t kOptionFlag = 1u << 19;
inline constexpr std::uint32_t kCommandFlag = 1u << 20;

// Text that may go to the page as a pasted drawing: 1 to kReadBytesMax bytes of UTF-8, at most
// kReadUnitsMax UTF-16 code units, starting with the marker line. The JSON after it is the page's
// to read.
bool acceptable_paste(std::string_view bytes);

// What decides whether the canvas view takes copy, cut and paste now.
struct Ownership {
  bool in_window = false;      // the view lies in a window's content
  bool focused = false;        // it is the window's keyboard focus
  bool has_stage = false;      // it holds its stage reference
  bool shown = false;          // neither it nor an ancestor is hidden
  bool has_area = false;       // its size is not empty
  bool window_active = false;  // the application is active and the window is its active window
};

// True only when every fact holds.
bool owns(const Ownership& facts);

// A key press on the canvas view.
struct KeyPress {
  std::uint32_t modifier_flags = 0;  // in the bits above
  char32_t character = 0;            // the key's character without modifiers, lower-cased
  bool in_view_window = false;       // the event belongs to the view's window
  bool repeat = false;               // an automatic repeat of a held key
};

// What the view does with a key press: `handled` stops its key handling; `action`, when present,
// is the clipboard action to apply (only for a first press, never a repeat).
struct KeyAnswer {
  bool handled = false;
  std::optional<Action> action;

  bool operator==(const KeyAnswer&) const = default;
};

// Command alone with "c", "x" or "v", in the view's window: handled; a repeat is swallowed without
// acting.
KeyAnswer clipboard_key(const KeyPress& press);

}  // namespace qm::stage_clipboard
