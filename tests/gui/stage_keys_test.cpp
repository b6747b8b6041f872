/*
 * Checks how GDK keys and modifier masks turn into the stage's key codes and bit flags.
 */
#include "gtk/stage_keys.h"

#include <gtest/gtest.h>

#include "canvas/input.h"

namespace qm::gtk::stage_keys {
namespace {

namespace input = canvas::engine::input;

TEST(StageKeys, GdkKeysMapOntoTheStagesKeyCodes) {
  // Both cases of z share one code; BackSpace becomes kKeyDelete and Delete kKeyForwardDelete;
  // keypad Up counts as Up; keys with no stage code give no value.
  const std::pair<guint, std::optional<std::uint16_t>> cases[] = {
      {GDK_KEY_z, input::kKeyZ},          {GDK_KEY_Z, input::kKeyZ},
      {GDK_KEY_space, input::kKeySpace},  {GDK_KEY_BackSpace, input::kKeyDelete},
      {GDK_KEY_Delete, input::kKeyForwardDelete}, {GDK_KEY_Escape, input::kKeyEscape},
      {GDK_KEY_Left, input::kKeyLeft},    {GDK_KEY_Right, input::kKeyRight},
      {GDK_KEY_Down, input::kKeyDown},    {GDK_KEY_KP_Up, input::kKeyUp},
      {GDK_KEY_a, std::nullopt},          {GDK_KEY_Return, std::nullopt},
      {GDK_KEY_Control_L, std::nullopt},  {GDK_KEY_y, std::nullopt},
  };
  // gdk_keyval_name labels a failing case with the key's name.
  for (const auto& [keyval, code] : cases) EXPECT_EQ(key_code(keyval), code) << gdk_keyval_name(keyval);
}

TEST(StageKeys, ControlActsAsCommandAndAltAsOption) {
  EXPECT_EQ(modifier_flags(static_cast<GdkModifierType>(0)), 0u);
  EXPECT_EQ(modifier_flags(GDK_SHIFT_MASK), 1u << 17);
  // Control alone sets two bits, 18 and 20.
  EXPECT_EQ(modifier_flags(GDK_CONTROL_MASK), (1u << 18) | (1u << 20));
  EXPECT_EQ(modifier_flags(GDK_MOD1_MASK), 1u << 19);
  // Caps Lock adds nothing: Shift, Alt and Lock together give only bits 17 and 19.
  EXPECT_EQ(modifier_flags(static_cast<GdkModifierType>(GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_LOCK_MASK)),
            (1u << 17) | (1u << 19));
}

TEST(StageKeys, ForShortcutsControlIsCommandAlone) {
  // Unlike modifier_flags, shortcut_flags gives Control bit 20 without bit 18, and still drops
  // Lock.
  EXPECT_EQ(shortcut_flags(GDK_CONTROL_MASK), 1u << 20);
  EXPECT_EQ(shortcut_flags(static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_LOCK_MASK)), 1u << 20);
  EXPECT_EQ(shortcut_flags(static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)), (1u << 20) | (1u << 17));
  EXPECT_EQ(shortcut_flags(GDK_MOD1_MASK), 1u << 19);
}

}  // namespace
}  // namespace qm::gtk::stage_keys
