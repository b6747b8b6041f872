#pragma once
// One armed page document of the selection script and the native side of every conversation with
// it: the operations are issued to the preview webview on the main thread, each result comes back
// once through `receive` (which words every runner failure as one sentence), and the arm and wait
// completions check what the page said before anything acts on it. The runner itself is the
// platform's (qm_preview_selection_js); the native border over the pick is the platform's too.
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

// Issues the operation from any thread: a closure posted to the main thread runs the script on the
// webview, after `guard` (when given) still holds (else the `changed` refusal); when the post fails,
// `done` gets kUnreachable. `done` runs exactly once, on the main thread unless the post failed.
// A text holding a NUL gets the `nul` refusal before anything is sent.
// The refusals `issue` answers with: a text holding a NUL, and a guard that no longer holds.
struct IssueRefusals {
  std::string_view nul = kNoLongerAvailable;
  std::string_view changed = kNoLongerAvailable;
};
void issue(qm_webview webview, Operation operation, std::function<bool()> guard, Continuation done,
           IssueRefusals refusals = {});

// The element the user picked, checked, with whether its border was drawn.
struct Picked {
  SelectionObservation observation;
  bool highlighted = false;
};

// What the wait completion needs of the session around it.
struct WaitHooks {
  // Retires the active selection of this lease and drops its reconcile grant (no observation).
  std::function<void()> retire;
  // Whether the live frame that was armed still is the selection's, built with the prepared
  // configuration, so that its source annotations can be trusted; checked under the frame's lock.
  std::function<bool()> annotations_trusted;
};

struct SelectionDocument {
  url::Url expected;
  std::string lease;     // 32 hexadecimal digits; also the ticket of the native border
  std::string document;  // the document id the page drew at arm, passed as the revision
  std::string_view script;  // the selection script's text, which lives as long as the program

  // "arm": a new document of the expected page and lease, or a failure.
  static void arm(qm_webview webview, std::string_view script, const url::Url& expected, std::string lease,
                  std::function<void(Result<SelectionDocument>)> done);
  // "wait": no observation (null: Escape, the page's pick window ended, the page went), the picked
  // element with its border outcome, or a failure. Without a pick the selection is retired first.
  void wait(qm_webview webview, WaitHooks hooks, std::function<void(Result<std::optional<Picked>>)> done) const;
  // "cancel": sent whatever page the webview shows; its outcome is dropped.
  void cancel(qm_webview webview) const;
  // A draft operation ("draft-apply", "draft-verify", "draft-clear", "draft-reconcile") with its input.
  void draft(qm_webview webview, std::string_view operation, const json::Value& input, Continuation done) const;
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
