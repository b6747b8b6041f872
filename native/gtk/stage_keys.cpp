/*
 * Translates GDK key values into the macOS key codes the stage takes, by a linear search of one
 * table, and GDK modifier states into the stage's modifier flags. Both cases of z map to 6, and
 * keypad keys share the codes of their main-keyboard counterparts.
 */
#include "gtk/stage_keys.h"

#include <array>
#include <utility>

namespace qm::gtk::stage_keys {

namespace {

// GDK key value, macOS key code. Letters in both cases: Shift-Z redoes.
constexpr std::array<std::pair<guint, std::uint16_t>, 16> kKeys = {{
    {GDK_KEY_z, 6},
    {GDK_KEY_Z, 6},
    {GDK_KEY_space, 49},
    {GDK_KEY_KP_Space, 49},
    {GDK_KEY_BackSpace, 51},
    {GDK_KEY_Escape, 53},
    {GDK_KEY_Delete, 117},
    {GDK_KEY_KP_Delete, 117},
    {GDK_KEY_Left, 123},
    {GDK_KEY_Right, 124},
    {GDK_KEY_Down, 125},
    {GDK_KEY_Up, 126},
    {GDK_KEY_KP_Left, 123},
    {GDK_KEY_KP_Right, 124},
    {GDK_KEY_KP_Down, 125},
    {GDK_KEY_KP_Up, 126},
}};

}  // namespace

std::optional<std::uint16_t> key_code(guint keyval) {
  for (const auto& [gdk, code] : kKeys) {
    if (gdk == keyval) return code;
  }
  return std::nullopt;
}

std::uint32_t modifier_flags(GdkModifierType state) {
  std::uint32_t flags = 0;
  if ((state & GDK_SHIFT_MASK) != 0) flags |= kShiftFlag;
  // Control sets both the Control and Command flags here, so Control-Z reaches the stage as a
  // Command shortcut.
  if ((state & GDK_CONTROL_MASK) != 0) flags |= kControlFlag | kCommandFlag;
  if ((state & GDK_MOD1_MASK) != 0) flags |= kOptionFlag;
  return flags;
}

std::uint32_t shortcut_flags(GdkModifierType state) {
  std::uint32_t flags = 0;
  if ((state & GDK_SHIFT_MASK) != 0) flags |= kShiftFlag;
  // Only Command here: Control-C gives Command-C with no Control flag.
  if ((state & GDK_CONTROL_MASK) != 0) flags |= kCommandFlag;
  if ((state & GDK_MOD1_MASK) != 0) flags |= kOptionFlag;
  return flags;
}

}  // namespace qm::gtk::stage_keys
