#pragma once
// One armed page document of the selection script and the native side of every conversation with
// it: each result comes back once through `receive` (which words every runner failure as one
// sentence), and the arm and wait replies are checked here before the session acts on them. The
// operations reach the page through the session's one issue path (issue.h). The runner itself is
// the platform's (qm_preview_selection_js); the native border over the pick is the platform's too.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frame/selection/observation.h"
#include "qm/types.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame::selection {

inline constexpr std::string_view kNoLongerAvailable = "The selected local preview is no longer available.";
inline constexpr std::string_view kInvalidData = "The local preview returned invalid selection data.";
inline constexpr std::string_view kAddressInvalid = "The selected preview address is invalid.";
inline constexpr std::string_view kUnreachable = "The selected preview could not be reached.";

// What one script operation comes back with.
using Continuation = std::function<void(Result<json::Value>)>;

// The runner's callback for every operation issued here: `context` owns a Continuation, which gets
// the value, kInvalidData when the text is not JSON, or kNoLongerAvailable for any runner failure;
// the context is then released.
void receive(void* context, const char* text, const char* error);

// One script operation's arguments as NUL-terminated texts.
struct Operation {
  std::string script;
  std::string expected;
  std::string lease;
  std::string operation;
  std::string revision;
  std::string input = "null";
};

struct SelectionDocument {
  url::Url expected;
  std::string lease;     // 32 hexadecimal digits; also the ticket of the native border
  std::string document;  // the document id the page drew at arm, passed as the revision
  std::string_view script;  // the selection script's text, which lives as long as the program

  // "cancel": sent whatever page the webview shows; its outcome is dropped.
  void cancel(qm_webview webview) const;
  // Main thread: the native border around the element's bounds, with the lease as ticket.
  bool highlight(qm_webview webview, const SelectionBounds& bounds) const;
  // Main thread: removes this session's border.
  void clear(qm_webview webview) const;

  // The arguments of an operation of this document.
  Operation operation(std::string_view name, std::string input = "null") const;
};

// The arm reply read into a document of the expected page and lease.
Result<SelectionDocument> armed(const Result<json::Value>& reply, std::string_view script, const url::Url& expected,
                                std::string lease);

// The wait reply read for `document`, before any border is drawn: none for null, the checked
// observation (its annotation dropped unless `annotations_trusted` holds), or the failure.
Result<std::optional<SelectionObservation>> picked(const Result<json::Value>& reply, const SelectionDocument& document,
                                                   const std::function<bool()>& annotations_trusted);

}  // namespace qm::frame::selection
