#pragma once
// The canvas view's keys and modifiers in the terms the stage's input takes: macOS key codes and
// the modifier flags bit 17 Shift, 18 Control, 19 Option, 20 Command. One table for the whole
// view. As in the menu, the Control key plays the Command key's part for shortcuts (Control-Z
// undoes) and Alt the Option key's; Control also stands for itself where the wheel zooms.
#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace qm::gtk::stage_keys {

inline constexpr std::uint32_t kShiftFlag = 1u << 17;
inline constexpr std::uint32_t kControlFlag = 1u << 18;
inline constexpr std::uint32_t kOptionFlag = 1u << 19;
inline constexpr std::uint32_t kCommandFlag = 1u << 20;

// The macOS key code of a GDK key value; none for keys the stage does not use.
std::optional<std::uint16_t> key_code(guint keyval);

// The modifier flags of a GDK modifier state.
std::uint32_t modifier_flags(GdkModifierType state);

// The modifier flags of a shortcut (copy, cut, paste): Control is Command alone here, so that
// Control-C reads as Command-C, as it does in the menu; Shift and Alt as above.
std::uint32_t shortcut_flags(GdkModifierType state);

}  // namespace qm::gtk::stage_keys
