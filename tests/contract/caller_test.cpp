/*
 * Checks how a HostCaller (webview label, frame kind, URL and window label) is built for the
 * shell, validated, read from JSON and written back. The reader accepts an object with keys in any
 * order or a four-element array, and the frame may be a bare name or a one-key object whose value
 * is null. The writer always emits one object form with the keys webview, frame, url, window in
 * that order. The round-trip and escaping tests tie the two sides together, so a change to either
 * must keep them matching.
 */
#include "contract/caller.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::contract::caller {
namespace {

// A parse failure and a shape refusal both come back as nullopt, so the tests below cannot tell
// which stage refused a text.
std::optional<HostCaller> read_text(std::string_view text) {
  const auto v = json::read(text);
  if (!v) return std::nullopt;
  return read_host_caller(*v);
}

TEST(HostCaller, ShellCallerIsTheShellPage) {
  const HostCaller shell = shell_caller();
  // The fields run webview, frame kind, URL, window, the same order the writer uses for its keys.
  EXPECT_EQ(shell, (HostCaller{"shell", FrameKind::Main, "vremo://localhost/vremo.html", "desktop"}));
  EXPECT_TRUE(shell.is_valid());
  std::string out;
  write_host_caller(out, shell);
  // The frame kind is written as its lower-case name, and the keys stay in declaration order
  // rather than sorted order.
  EXPECT_EQ(out, R"({"webview":"shell","frame":"main","url":"vremo://localhost/vremo.html","window":"desktop"})");
}

TEST(HostCaller, IsValidChecksLabelsAndUrl) {
  struct Case {
    HostCaller caller;
    bool valid;
    const char* why;
  };
  // 128 bytes is the longest label accepted; the 129-byte webview case below shows the limit is
  // inclusive.
  const std::string letters128(128, 'w');
  const std::vector<Case> cases = {
      {{"shell", FrameKind::Subframe, "http://127.0.0.1:4321/", "desktop"}, true, "subframe on loopback"},
      {{"preview-1.a_b:c", FrameKind::Main, "https://example.com/page", "w2"}, true, "all identifier bytes"},
      {{letters128, FrameKind::Main, "http://127.0.0.1:4321/", letters128}, true, "128-byte labels"},
      {{"", FrameKind::Main, "http://127.0.0.1:4321/", "desktop"}, false, "empty webview"},
      {{"shell", FrameKind::Main, "http://127.0.0.1:4321/", ""}, false, "empty window"},
      {{letters128 + "w", FrameKind::Main, "http://127.0.0.1:4321/", "desktop"}, false, "129-byte webview"},
      {{"shell", FrameKind::Main, "http://127.0.0.1:4321/", "-desktop"}, false, "window begins with a hyphen"},
      {{"she ll", FrameKind::Main, "http://127.0.0.1:4321/", "desktop"}, false, "space in webview"},
      {{"shell", FrameKind::Main, "http://user@127.0.0.1:4321/", "desktop"}, false, "user name in URL"},
      {{"shell", FrameKind::Main, "http://:secret@127.0.0.1:4321/", "desktop"}, false, "password in URL"},
      {{"shell", FrameKind::Main, "/vremo.html", "desktop"}, false, "relative URL"},
      {{"shell", FrameKind::Main, "", "desktop"}, false, "empty URL"},
      {{"shell", FrameKind::Main, " vremo://localhost/vremo.html", "desktop"}, false, "leading space in URL"},
  };
  // Each case streams its reason, so a failure names the rule that broke.
  for (const auto& c : cases) EXPECT_EQ(c.caller.is_valid(), c.valid) << c.why;
}

TEST(HostCaller, ReadsObjectAndArrayForms) {
  const HostCaller expected{"shell", FrameKind::Subframe, "http://127.0.0.1:4321/", "desktop"};
  const std::vector<std::string_view> forms = {
      R"({"webview":"shell","frame":"subframe","url":"http://127.0.0.1:4321/","window":"desktop"})",
      R"({"window":"desktop","url":"http://127.0.0.1:4321/","frame":"subframe","webview":"shell"})",
      R"(["shell","subframe","http://127.0.0.1:4321/","desktop"])",
      R"(["shell",{"subframe":null},"http://127.0.0.1:4321/","desktop"])",
  };
  // All four texts must read to the same value: the object form with keys in either order, the
  // array form with a bare frame name, and the array form with the frame as {"subframe":null}.
  for (const auto text : forms) EXPECT_EQ(read_text(text), expected) << text;

  // What the reader takes, the writer gives back in its one form.
  const auto read = read_text(forms[1]);
  ASSERT_TRUE(read);
  std::string out;
  write_host_caller(out, *read);
  // forms[1] has its keys reversed, yet writing it gives forms[0], so the writer's key order does
  // not depend on the order the reader saw.
  EXPECT_EQ(out, forms[0]);
}

TEST(HostCaller, RefusesOtherShapes) {
  // The refusals cover an extra key, a missing window, a null or numeric window, a frame in the
  // wrong case, an unknown frame name, a null frame, a frame object with a non-null value, arrays
  // of three or five elements, and bare scalars.
  const std::vector<std::string_view> refused = {
      R"({"webview":"shell","frame":"main","url":"u","window":"desktop","extra":1})",
      R"({"webview":"shell","frame":"main","url":"u"})",
      R"({"webview":"shell","frame":"main","url":"u","window":null})",
      R"({"webview":"shell","frame":"main","url":"u","window":7})",
      R"({"webview":"shell","frame":"Main","url":"u","window":"desktop"})",
      R"({"webview":"shell","frame":"top","url":"u","window":"desktop"})",
      R"({"webview":"shell","frame":null,"url":"u","window":"desktop"})",
      R"({"webview":"shell","frame":{"main":1},"url":"u","window":"desktop"})",
      R"(["shell","main","u"])",
      R"(["shell","main","u","desktop","extra"])",
      R"("shell")",
      "null",
  };
  for (const auto text : refused) EXPECT_FALSE(read_text(text)) << text;
}

TEST(HostCaller, WriterEscapesTexts) {
  // Labels and URLs are written through the JSON writer, never pasted raw.
  const HostCaller odd{"a\"b", FrameKind::Subframe, "x\\y\u2028", "w\n"};
  std::string out;
  write_host_caller(out, odd);
  // The quote, the backslash, U+2028 and the newline all come out escaped, and reading that text
  // back yields the same bytes as the original.
  EXPECT_EQ(out, R"({"webview":"a\"b","frame":"subframe","url":"x\\y\u2028","window":"w\n"})");
  EXPECT_EQ(read_text(out), odd);
}

}  // namespace
}  // namespace qm::contract::caller
