/*
 * Tests the background colour the page sets. parse_rgb accepts only the exact lowercase form, with
 * one space after each comma and decimal components of one to three digits from 0 to 255. receive
 * answers null at once and leaves applying the colour to posted main-loop work. Bad arguments and
 * refused posts are reported with the module's sentences, and nothing is queued for them.
 */
#include "shell/appearance.h"

#include "services_fixture.h"

namespace qm::shell {
namespace {

using testing_support::args;
using testing_support::ServicesTest;
using Rgb = std::array<std::uint8_t, 3>;

TEST(ShellBackground, ReadsOnlyTheExactRgbForm) {
  EXPECT_EQ(appearance::parse_rgb("rgb(0, 0, 0)"), (Rgb{0, 0, 0}));
  EXPECT_EQ(appearance::parse_rgb("rgb(255, 255, 255)"), (Rgb{255, 255, 255}));
  // Leading zeros are allowed as long as each component has at most three digits.
  EXPECT_EQ(appearance::parse_rgb("rgb(007, 010, 255)"), (Rgb{7, 10, 255}));
  // Each case breaks one rule: range, spacing, component count, case, trailing text, sign,
  // exponent, four digits or a non-ASCII digit.
  for (const char* text : {"rgb(256, 0, 0)", "rgb(0,0,0)", "rgb( 0, 0, 0)", "rgb(0, 0)", "rgb(0, 0, 0, 0)",
                           "rgba(0, 0, 0)", "#000000", "rgb(0, 0, 0) ", "RGB(0, 0, 0)", "rgb(0, 0, 0", "rgb()",
                           "rgb(0, 0,  0)", "rgb(0, 0, )", "rgb(0, -0, 0)", "rgb(+1, 0, 0)", "rgb(0000, 0, 0)",
                           "rgb(0, 0, 0)rgb(0, 0, 0)", "rgb(1e2, 0, 0)", "rgb(0, 0, ٣)"}) {
    EXPECT_FALSE(appearance::parse_rgb(text)) << text;
  }
}

TEST_F(ServicesTest, TheBackgroundIsAnsweredAtOnceAndAppliedByTheMainLoop) {
  const auto r = appearance::receive(shell_, args(R"j(["rgb(12, 34, 56)"])j"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  // Nothing changes until the posted work runs.
  EXPECT_FALSE(platform().webview(shell_->id())->background);
  platform().run_posted();
  EXPECT_EQ(platform().webview(shell_->id())->background, (Rgb{12, 34, 56}));
  // The same colour also goes to the window.
  EXPECT_EQ(platform().window(window_->id())->background, (Rgb{12, 34, 56}));
}

TEST_F(ServicesTest, ABadBackgroundIsRefusedAndChangesNothing) {
  const struct {
    const char* args;
    std::string_view sentence;
  } cases[] = {
      {"[]", appearance::kProvideOneColour},
      {R"j(["rgb(0, 0, 0)", "rgb(0, 0, 0)"])j", appearance::kProvideOneColour},
      {R"j(["rgb(256, 0, 0)"])j", appearance::kColourInvalid},
      {"[0]", appearance::kColourInvalid},
      {"[null]", appearance::kColourInvalid},
      {R"j([["rgb(0, 0, 0)"]])j", appearance::kColourInvalid},
  };
  for (const auto& c : cases) {
    const auto r = appearance::receive(shell_, args(c.args));
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error(), c.sentence) << c.args;
  }
  // None of the refused cases queued any work.
  EXPECT_EQ(platform().queued(), 0u);
}

TEST_F(ServicesTest, ARefusedPostIsReported) {
  platform().refuse_posts = true;
  const auto r = appearance::receive(shell_, args(R"j(["rgb(1, 2, 3)"])j"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), appearance::kNotUpdated);
  EXPECT_FALSE(platform().webview(shell_->id())->background);
}

}  // namespace
}  // namespace qm::shell
