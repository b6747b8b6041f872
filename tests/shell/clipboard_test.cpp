/*
 * Tests clipboard writes. receive accepts exactly one non-empty string of at most kMaxTextBytes
 * bytes, answers null and passes the text to the clipboard. Any other argument list is refused
 * with one sentence before the clipboard is touched, and a clipboard that refuses is reported
 * separately.
 */
#include "shell/clipboard.h"

#include "services_fixture.h"

namespace qm::shell {
namespace {

using testing_support::args;
using testing_support::ServicesTest;

json::Array one_text(std::string text) { return json::Array{json::String(text)}; }

TEST_F(ServicesTest, ClipboardTextOfUpTo128KiBIsWritten) {
  const std::string longest(clipboard::kMaxTextBytes, 'a');
  // A two-byte character and text exactly at the limit are both accepted.
  for (const std::string& text : {std::string("é"), longest}) {
    const auto r = clipboard::receive(one_text(text));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(services().clipboard_texts(), (std::vector<std::string>{"é", longest}));
}

TEST_F(ServicesTest, BadClipboardTextIsRefusedBeforeTheClipboard) {
  const std::vector<json::Array> refused = {
      one_text(std::string(clipboard::kMaxTextBytes + 1, 'a')), one_text(""), args("[5]"), args("[]"),
      args(R"(["a", "b"])"), args("[null]")};
  for (const json::Array& a : refused) {
    const auto r = clipboard::receive(a);
    ASSERT_FALSE(r.has_value()) << json::write(a);
    EXPECT_EQ(r.error(), clipboard::kTextInvalid);
  }
  EXPECT_TRUE(services().clipboard_texts().empty());
}

TEST_F(ServicesTest, AClipboardThatRefusesIsReported) {
  services().clipboard_accepts = false;
  const auto r = clipboard::receive(one_text("a"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), clipboard::kNotAccepted);
}

}  // namespace
}  // namespace qm::shell
