#pragma once
// The rules of the shell page's one door to native code, the handler "quillmereHost": who may
// post, how large a message may be, what the page gets back, and which subframe navigations of
// the app page the bridge decides itself. Pure functions; the platform applies them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qm/clipboard.h"
#include "qm/shell.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::page_bridge {

inline constexpr std::string_view kHandlerName = "quillmereHost";

inline constexpr std::string_view kNotMainShell = "Only the main Desktop shell can use this operation.";
inline constexpr std::string_view kTooLarge = "The Desktop request is too large.";

// A clipboard text whose every byte may be written as a six-byte escape, with room for the request
// around it (768 KiB + 256).
inline constexpr std::size_t kClipboardWriteLimit = 6 * QM_CLIPBOARD_TEXT_MAX + 256;
inline constexpr std::size_t kFlowLimit = QM_SHELL_FLOW_MESSAGE_LIMIT;
inline constexpr std::size_t kMessageLimit = QM_SHELL_MESSAGE_LIMIT;

struct BodyLimit {
  std::size_t bytes = kMessageLimit;
  bool escape_slashes = true;  // "/" is measured as "\/"
};

// The limit of a request body, from its "command", "channel" and "direction".
BodyLimit body_limit(const json::Object& body);

// The length of JSON text as measured against a limit.
std::size_t measured_length(std::string_view json_text, bool escape_slashes);

// Who posted: whether the message came through the bridge's own webview, from its main frame, and
// that frame's URL.
struct Sender {
  bool same_webview = false;
  bool main_frame = false;
  std::string_view frame_url;
};

// Only the main frame of the bridge's webview at the app page, with no user, password, port or query.
bool sender_admitted(const Sender& sender);

// The whole intake of one message: the JSON text to hand to the core, or the sentence the page
// gets at once. `body_json` is the body as the page serialised it; none when it could not be.
Result<std::string> admit(const Sender& sender, std::optional<std::string_view> body_json);

// What the page gets for a reply: `ok` with JSON text, or not `ok` with the error text.
struct ReplyOutcome {
  bool ok = false;
  std::string text;
};
ReplyOutcome reply_outcome(const char* json, const char* error);

// A navigation as the bridge's navigation guard sees it.
enum class GuardDecision { Allow, Cancel, Delegate };
struct NavigationAction {
  bool in_guarded_webview = true;  // the deciding webview is the guard's, and both frames belong to it
  bool source_is_main = false;
  bool target_exists = false;
  bool target_is_main = false;
  std::string_view source_url;     // the source frame's request URL
  std::string_view target_url;
  bool type_other = false;         // the navigation type is "other" (not a link, form, reload, back/forward)
  bool download = false;           // to be performed as a download
};

// Decides srcdoc frames and editor plug-in frames of the app page itself; hands every other
// navigation to the webview's own navigation hook (Delegate).
GuardDecision decide_navigation(const NavigationAction& action);

// Path prefix of an editor plug-in frame; kPluginIdDigits lower-case hexadecimal digits follow it.
inline constexpr std::string_view kPluginPathPrefix = "/quillmere-editor-plugin/";
inline constexpr std::size_t kPluginIdDigits = 48;

}  // namespace qm::page_bridge
