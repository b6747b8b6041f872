/*
 * Applies the bridge's rules as pure functions. admit refuses any sender but the app page's main
 * frame before reading the body, then parses it, picks a size limit from its command and channel,
 * rewrites it compactly with the page's own number spellings, and measures the rewritten text.
 * reply_outcome picks what the page receives from a native reply. decide_navigation sorts app-page
 * subframe navigations into Allow, Delegate or Cancel using the URL helpers in the anonymous
 * namespace.
 */
#include "common/page_bridge.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "qm/shell.h"
#include "support/app_url.h"
#include "support/url.h"
#include "support/utf8.h"

namespace qm::page_bridge {
namespace {

// A missing key and a non-string value both give none, so a wrongly typed "command" or "channel"
// never matches a channel name.
std::optional<std::string_view> string_member(const json::Object& o, std::string_view key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return std::nullopt;
  const json::String& s = it->value().get_string();
  return std::string_view(s.data(), s.size());
}

// An unparsable URL gives an empty path, which never starts with the plug-in prefix.
std::string path_of(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed ? std::move(parsed->path) : std::string();
}

bool is_plugin_path(std::string_view path) { return path.starts_with(kPluginPathPrefix); }

bool lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_plugin_frame_url(std::string_view text) {
  const auto u = url::parse(text);
  if (!u) return false;
  if (u->scheme != "http" || u->host != std::optional<std::string>("127.0.0.1") || !u->port) return false;
  if (u->query || u->fragment || !u->username.empty() || !u->password.empty()) return false;
  if (!is_plugin_path(u->path)) return false;
  const std::string_view id = std::string_view(u->path).substr(kPluginPathPrefix.size());
  return id.size() == kPluginIdDigits && lower_hex(id);
}

}  // namespace

// A missing "direction" counts as invoke. Only host_invoke to the clipboard-write channel or to
// flow save or stash gets its larger limit, measured without slash escaping; anything else falls
// to the message limit with slashes counted.
BodyLimit body_limit(const json::Object& body) {
  const auto command = string_member(body, "command");
  const auto channel = string_member(body, "channel");
  const auto d = body.find("direction");
  const bool invoke_direction =
      d == body.end() || (d->value().is_string() && d->value().get_string() == "invoke");
  if (command == std::optional<std::string_view>("host_invoke") && invoke_direction && channel) {
    if (*channel == "desktop:clipboard-write-text") return {kClipboardWriteLimit, false};
    if (*channel == "desktop:flows:save" || *channel == "desktop:flows:stash") return {kFlowLimit, false};
  }
  return {kMessageLimit, true};
}

// Each "/" counts one extra byte, as if written "\/": "a/b" measures 4 with escaping and 3
// without.
std::size_t measured_length(std::string_view json_text, bool escape_slashes) {
  if (!escape_slashes) return json_text.size();
  // Slashes are rare in large bodies (file content, Base64), so they are found with memchr's bulk scan.
  std::size_t slashes = 0;
  const char* p = json_text.data();
  const char* const end = p + json_text.size();
  while (p < end && (p = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p))))) {
    ++slashes;
    ++p;
  }
  return json_text.size() + slashes;
}

bool sender_admitted(const Sender& sender) {
  if (!sender.same_webview || !sender.main_frame) return false;
  const auto u = url::parse(sender.frame_url);
  if (!u) return false;
  return app_url::is_app_page(*u);
}

Result<std::string> admit(const Sender& sender, std::optional<std::string_view> body_json) {
  if (!sender_admitted(sender)) return fail(std::string(kNotMainShell));
  if (!body_json) return fail(std::string(QM_SHELL_REQUEST_INVALID));
  auto body = json::read(*body_json);
  if (!body || !body->is_object()) return fail(std::string(QM_SHELL_REQUEST_INVALID));
  const BodyLimit limit = body_limit(body->get_object());
  // Compact, with every number as the page spelled it: what the page sent is what the core reads.
  const auto spelled = json::spellings(std::span<const json::Value>(&*body, 1), *body_json);
  // When the spellings cannot be recovered, the body is written in the writer's default form
  // instead.
  std::string text = spelled ? json::write(*body, json::KeyOrder::Insertion, *spelled) : json::write(*body);
  // The limit is checked against the rewritten text, not the body as the page sent it.
  if (measured_length(text, limit.escape_slashes) > limit.bytes) return fail(std::string(kTooLarge));
  return text;
}

ReplyOutcome reply_outcome(const char* json, const char* error) {
  // A valid UTF-8 error wins even when JSON is also given. An invalid error falls through to the
  // JSON check, and when neither is usable the page gets the fixed invalid-reply sentence.
  if (error != nullptr && utf8::valid(error)) return {false, error};
  // The strict reader refuses ill-formed UTF-8 itself; only checked, the reply builds no value.
  if (json != nullptr && json::valid(json)) return {true, json};
  return {false, std::string(QM_SHELL_REPLY_INVALID)};
}

GuardDecision decide_navigation(const NavigationAction& a) {
  // The source must be exactly the app page URL as a string, not a parsed equivalent.
  const bool app_page_subframe_load = a.in_guarded_webview && a.source_is_main && a.target_exists &&
                                      !a.target_is_main && a.source_url == app_url::kPage;
  // srcdoc loads are decided here, before the plug-in test, which would otherwise delegate them
  // because about:srcdoc has no plug-in path.
  if (app_page_subframe_load && a.target_url == "about:srcdoc" && a.type_other && !a.download) {
    return GuardDecision::Allow;
  }
  if (!is_plugin_path(path_of(a.source_url)) && !is_plugin_path(path_of(a.target_url))) {
    return GuardDecision::Delegate;
  }
  // A navigation touching a plug-in path on either side is allowed only as a non-download "other"
  // load from the app page into an existing subframe with a well-formed plug-in URL, and cancelled
  // otherwise.
  if (app_page_subframe_load && is_plugin_frame_url(a.target_url) && a.type_other && !a.download) {
    return GuardDecision::Allow;
  }
  return GuardDecision::Cancel;
}

}  // namespace qm::page_bridge
