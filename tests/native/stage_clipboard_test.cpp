// The stage clipboard's platform rules: ownership of clipboard actions and the clipboard keys.
#include "common/stage_clipboard.h"

#include <gtest/gtest.h>

namespace qm::stage_clipboard {
namespace {

// `owns` needs all six facts. The loop clears one fact at a time through a pointer to member,
// which shows that each fact on its own is necessary.
TEST(StageClipboardRules, OwnershipNeedsEveryFact) {
  const Ownership all{true, true, true, true, true, true};
  EXPECT_TRUE(owns(all));
  bool Ownership::*const facts[] = {&Ownership::in_window, &Ownership::focused, &Ownership::has_stage,
                                    &Ownership::shown,     &Ownership::has_area, &Ownership::window_active};
  for (auto fact : facts) {
    Ownership one_missing = all;
    one_missing.*fact = false;
    EXPECT_FALSE(owns(one_missing));
  }
}

// Only Command alone with c, x or v, pressed in the view's window, maps to an action. The Caps
// Lock bit is ignored. A repeat keeps the key claimed but performs nothing. Any other modifier,
// key or window gets the empty answer.
TEST(StageClipboardRules, OnlyCommandAloneWithCXOrVInTheViewsWindow) {
  constexpr std::uint32_t kCapsLock = 1u << 16;
  const KeyAnswer none{};
  const struct {
    const char* name;
    KeyPress press;
    KeyAnswer answer;
  } cases[] = {
      {"Command-C", {kCommandFlag, U'c', true, false}, {true, Action::Copy}},
      {"Command-X", {kCommandFlag, U'x', true, false}, {true, Action::Cut}},
      {"Command-V", {kCommandFlag, U'v', true, false}, {true, Action::Paste}},
      {"Command-C with Caps Lock", {kCommandFlag | kCapsLock, U'c', true, false}, {true, Action::Copy}},
      {"a held Command-V repeating", {kCommandFlag, U'v', true, true}, {true, std::nullopt}},
      {"Command-Shift-C", {kCommandFlag | kShiftFlag, U'c', true, false}, none},
      {"Control-C", {kControlFlag, U'c', true, false}, none},
      {"Control-Command-C", {kControlFlag | kCommandFlag, U'c', true, false}, none},
      {"Option-C", {kOptionFlag, U'c', true, false}, none},
      {"C alone", {0, U'c', true, false}, none},
      {"Command-Z", {kCommandFlag, U'z', true, false}, none},
      {"Command-C from another window", {kCommandFlag, U'c', false, false}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_key(c.press), c.answer) << c.name;
}

}  // namespace
}  // namespace qm::stage_clipboard
