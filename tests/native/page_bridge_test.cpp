/*
 * Tests the page bridge's gatekeeping: which senders may reach the host, which request bodies pass
 * and in what re-serialised form, which size limit applies to a request, how a host reply becomes
 * what the page sees, and which navigations of the app page's subframes are allowed, cancelled or
 * delegated. Each test runs one free function over a table of cases and tags every failure with
 * the case's URL, body or name. `admit` checks the sender before it parses the body, so a refused
 * sender gives `kNotMainShell` even when no body is present.
 */
#include "common/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include "qm/shell.h"

namespace qm::page_bridge {
namespace {

// The baseline sender that the tables treat as admitted: both flags set and the app page's exact
// URL. Most cases change one part of it.
const Sender kShell{true, true, "vremo://localhost/vremo.html"};

// A fragment is tolerated. Any query, even a bare "?", is refused, and so are a port, user info,
// another path or scheme, the host written as an address, an empty URL and a URL with a byte that
// is not UTF-8.
TEST(PageBridgeSender, OnlyTheMainFrameOfTheShellAtTheAppPage) {
  struct Case {
    Sender sender;
    bool admitted;
  } cases[] = {
      {kShell, true},
      {{true, true, "vremo://localhost/vremo.html#section"}, true},
      {{false, true, "vremo://localhost/vremo.html"}, false},
      {{true, false, "vremo://localhost/vremo.html"}, false},
      {{true, true, "vremo://localhost/vremo.html?x=1"}, false},
      {{true, true, "vremo://localhost/vremo.html?"}, false},
      {{true, true, "vremo://localhost:1/vremo.html"}, false},
      {{true, true, "vremo://u@localhost/vremo.html"}, false},
      {{true, true, "vremo://u:p@localhost/vremo.html"}, false},
      {{true, true, "vremo://localhost/bridge-wait.html"}, false},
      {{true, true, "vremo://localhost/vremo.htm"}, false},
      {{true, true, "vremo://127.0.0.1/vremo.html"}, false},
      {{true, true, "http://localhost/vremo.html"}, false},
      {{true, true, "about:srcdoc"}, false},
      {{true, true, ""}, false},
      {{true, true, "vremo://localhost/vremo.html\xff"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sender_admitted(c.sender), c.admitted) << c.sender.frame_url;
    // The body here is well formed, so for a refused sender the error can come only from the
    // sender check.
    const auto r = admit(c.sender, R"({"command":"host_invoke"})");
    if (!c.admitted) {
      EXPECT_EQ(r.error(), kNotMainShell) << c.sender.frame_url;
    }
  }
}

// Arrays, scalars, truncated text, two values, duplicate keys, bytes that are not UTF-8 and an
// absent body are all refused. An accepted body is rewritten compactly.
TEST(PageBridgeBody, MustBeOneJsonObject) {
  for (const char* body : {"[]", R"(["host_invoke","x",[],null])", "42", "\"text\"", "null", "{", "{} {}",
                           R"({"a":1,"a":2})", "\xff"}) {
    const auto r = admit(kShell, std::string_view(body));
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error(), QM_SHELL_REQUEST_INVALID) << body;
  }
  EXPECT_EQ(admit(kShell, std::nullopt).error(), QM_SHELL_REQUEST_INVALID);
  // The sender is checked first.
  EXPECT_EQ(admit(Sender{true, false, "vremo://localhost/vremo.html"}, std::nullopt).error(), kNotMainShell);
  // Whitespace between tokens is dropped and member order is kept.
  EXPECT_EQ(*admit(kShell, R"( {"command" : "host_invoke", "args":[1, 2.5]} )"),
            R"({"command":"host_invoke","args":[1,2.5]})");
  // Numbers reach the core as the page wrote them, also beside strings that hold digits and quotes.
  EXPECT_EQ(*admit(kShell, R"({"command":"host_invoke","args":["1 \"2\" -3", 0.50, -0, 1e-7, 1E+2, -12]})"),
            R"({"command":"host_invoke","args":["1 \"2\" -3",0.50,-0,1e-7,1E+2,-12]})");
}

// A body whose serialised form is exactly `size` bytes: the command, channel and direction given,
// padded with a string member.
std::string body_of(std::size_t size, const std::string& head, char fill = 'x') {
  // For example, the head `"a":1` gives a start of 14 bytes (`{"a":1,"pad":"`) and an end of 2, so
  // a size of 20 leaves 4 fill characters. The size must be at least start plus end, because the
  // subtraction is unsigned.
  const std::string start = "{" + head + R"(,"pad":")";
  const std::string end = "\"}";
  return start + std::string(size - start.size() - end.size(), fill) + end;
}

// The clipboard-write channel with direction "invoke" or no direction gets `kClipboardWriteLimit`.
// `host_invoke` on the flows save and stash channels gets `kFlowLimit`. Everything else gets
// `kMessageLimit` and has its slashes escaped before measuring, including a "send" or null
// direction, a subscribe, the load channel and `stage_invoke`.
TEST(PageBridgeLimits, PickedByCommandChannelAndDirection) {
  struct Case {
    std::string head;
    std::size_t limit;
    bool escape_slashes;
  } cases[] = {
      {R"("command":"host_invoke","channel":"desktop:clipboard-write-text")", kClipboardWriteLimit, false},
      {R"("command":"host_invoke","channel":"desktop:clipboard-write-text","direction":"invoke")", kClipboardWriteLimit, false},
      {R"("command":"host_invoke","channel":"desktop:clipboard-write-text","direction":"send")", kMessageLimit, true},
      {R"("command":"host_invoke","channel":"desktop:clipboard-write-text","direction":null)", kMessageLimit, true},
      {R"("command":"host_invoke","channel":"desktop:flows:save")", kFlowLimit, false},
      {R"("command":"host_invoke","channel":"desktop:flows:stash")", kFlowLimit, false},
      {R"("command":"host_subscribe","channel":"desktop:flows:save")", kMessageLimit, true},
      {R"("command":"host_invoke","channel":"desktop:flows:load")", kMessageLimit, true},
      {R"("command":"stage_invoke","channel":"x")", kMessageLimit, true},
  };
  for (const auto& c : cases) {
    const auto accepted = body_of(c.limit, c.head);
    ASSERT_TRUE(admit(kShell, accepted).has_value()) << c.head;
    const auto refused = admit(kShell, body_of(c.limit + 1, c.head));
    ASSERT_FALSE(refused.has_value()) << c.head;
    EXPECT_EQ(refused.error(), kTooLarge) << c.head;
    // Slashes count twice where they are escaped before measuring.
    const auto slashed = admit(kShell, body_of(c.limit - 1, c.head, '/'));
    EXPECT_EQ(slashed.has_value(), !c.escape_slashes) << c.head;
  }
}

TEST(PageBridgeLimits, MeasuredLength) {
  // With escaping each '/' counts as two bytes. `{"a/b":"//"}` is 12 raw bytes plus 3 slashes,
  // which gives 15.
  EXPECT_EQ(measured_length(R"({"a":"/"})", false), 9u);
  EXPECT_EQ(measured_length(R"({"a":"/"})", true), 10u);
  EXPECT_EQ(measured_length(R"({"a/b":"//"})", true), 15u);
}

// An error text that is valid UTF-8 overrides any JSON and becomes the text, with ok false.
// Otherwise valid JSON passes through unchanged with ok true. A missing or malformed reply,
// including a string that is not UTF-8, gives `QM_SHELL_REPLY_INVALID`.
TEST(PageBridgeReply, WhatThePageGets) {
  struct Case {
    const char* json;
    const char* error;
    bool ok;
    std::string text;
  } cases[] = {
      {"42", nullptr, true, "42"},
      {"\"text\"", nullptr, true, "\"text\""},
      {"null", nullptr, true, "null"},
      {R"({"a":[1,2]})", nullptr, true, R"({"a":[1,2]})"},
      {nullptr, "Boom.", false, "Boom."},
      {"42", "Boom.", false, "Boom."},
      {nullptr, nullptr, false, std::string(QM_SHELL_REPLY_INVALID)},
      {"{", nullptr, false, std::string(QM_SHELL_REPLY_INVALID)},
      {"\"\xff\"", nullptr, false, std::string(QM_SHELL_REPLY_INVALID)},
      // An error text that is not UTF-8 counts as absent.
      {"true", "\xff", true, "true"},
      {nullptr, "\xff", false, std::string(QM_SHELL_REPLY_INVALID)},
  };
  for (const auto& c : cases) {
    const ReplyOutcome o = reply_outcome(c.json, c.error);
    EXPECT_EQ(o.ok, c.ok) << (c.json ? c.json : "(none)");
    EXPECT_EQ(o.text, c.text) << (c.json ? c.json : "(none)");
  }
}

constexpr const char* kPlugin = "http://127.0.0.1:4321/quillmere-editor-plugin/0123456789abcdef0123456789abcdef0123456789abcdef";

// The base case is a load of type "other" started by the app page's main frame into an existing
// frame that is not the main one. Each case changes one field of it, and fields not set here keep
// NavigationAction's defaults.
NavigationAction subframe_load(std::string_view target) {
  NavigationAction a;
  a.source_is_main = true;
  a.target_exists = true;
  a.target_is_main = false;
  a.source_url = "vremo://localhost/vremo.html";
  a.target_url = target;
  a.type_other = true;
  return a;
}

// about:srcdoc is allowed only as this plain subframe load; a link, a main-frame target or a
// download is delegated instead. A plug-in URL is allowed only in its exact form, and every
// variation is cancelled rather than delegated. Navigations started inside a plug-in frame are
// always cancelled. Other targets are delegated.
TEST(PageBridgeGuard, DecidesSrcdocAndPluginFramesOfTheAppPage) {
  struct Case {
    const char* name;
    NavigationAction action;
    GuardDecision decision;
  };
  // Copies the action, applies one change and returns the copy, so every table entry stays a
  // single expression.
  auto with = [](NavigationAction a, auto change) {
    change(a);
    return a;
  };
  // One hex digit short of the 48 that the guard requires.
  const std::string hex47(47, 'a');
  const std::string short_plugin = "http://127.0.0.1:4321/quillmere-editor-plugin/" + hex47;
  const std::string upper = "http://127.0.0.1:4321/quillmere-editor-plugin/0123456789ABCDEF0123456789abcdef0123456789abcdef";
  const std::string trailing = std::string(kPlugin) + "/";
  const std::string with_query = std::string(kPlugin) + "?a";
  const std::string with_fragment = std::string(kPlugin) + "#a";
  const Case cases[] = {
      {"srcdoc", subframe_load("about:srcdoc"), GuardDecision::Allow},
      {"srcdoc-link", with(subframe_load("about:srcdoc"), [](auto& a) { a.type_other = false; }), GuardDecision::Delegate},
      {"srcdoc-main", with(subframe_load("about:srcdoc"), [](auto& a) { a.target_is_main = true; }), GuardDecision::Delegate},
      {"srcdoc-download", with(subframe_load("about:srcdoc"), [](auto& a) { a.download = true; }), GuardDecision::Delegate},
      {"plugin", subframe_load(kPlugin), GuardDecision::Allow},
      {"plugin-47", subframe_load(short_plugin), GuardDecision::Cancel},
      {"plugin-upper", subframe_load(upper), GuardDecision::Cancel},
      {"plugin-slash", subframe_load(trailing), GuardDecision::Cancel},
      {"plugin-localhost",
       subframe_load("http://localhost:4321/quillmere-editor-plugin/0123456789abcdef0123456789abcdef0123456789abcdef"),
       GuardDecision::Cancel},
      {"plugin-no-port",
       subframe_load("http://127.0.0.1/quillmere-editor-plugin/0123456789abcdef0123456789abcdef0123456789abcdef"),
       GuardDecision::Cancel},
      {"plugin-query", subframe_load(with_query), GuardDecision::Cancel},
      {"plugin-fragment", subframe_load(with_fragment), GuardDecision::Cancel},
      {"plugin-https",
       subframe_load("https://127.0.0.1:4321/quillmere-editor-plugin/0123456789abcdef0123456789abcdef0123456789abcdef"),
       GuardDecision::Cancel},
      {"plugin-main", with(subframe_load(kPlugin), [](auto& a) { a.target_is_main = true; }), GuardDecision::Cancel},
      {"plugin-link", with(subframe_load(kPlugin), [](auto& a) { a.type_other = false; }), GuardDecision::Cancel},
      {"plugin-download", with(subframe_load(kPlugin), [](auto& a) { a.download = true; }), GuardDecision::Cancel},
      {"plugin-other-page",
       with(subframe_load(kPlugin), [](auto& a) { a.source_url = "vremo://localhost/bridge-wait.html"; }),
       GuardDecision::Cancel},
      {"plugin-other-webview", with(subframe_load(kPlugin), [](auto& a) { a.in_guarded_webview = false; }),
       GuardDecision::Cancel},
      // Anything started inside a plug-in frame is cancelled, whatever its target.
      {"inside-plugin",
       with(subframe_load("vremo://localhost/vremo.html"),
            [](auto& a) {
              a.source_is_main = false;
              a.source_url = kPlugin;
            }),
       GuardDecision::Cancel},
      {"main-navigation", with(subframe_load("vremo://localhost/vremo.html"), [](auto& a) { a.target_is_main = true; }),
       GuardDecision::Delegate},
      {"ordinary-subframe", subframe_load("vremo://localhost/bridge-wait.html"), GuardDecision::Delegate},
  };
  // The enum is compared as int so that a mismatch prints as a number.
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(decide_navigation(c.action)), static_cast<int>(c.decision)) << c.name;
}

}  // namespace
}  // namespace qm::page_bridge
