#pragma once
// The one way every selection-script operation of a session reaches the page: its texts checked
// for NUL bytes, a one-shot continuation, a hop to the main thread and, for the guarded operations,
// a check made there just before the script runs. Also the session's request checks and sentences.
#include <functional>
#include <string_view>

#include "frame/selection/document.h"
#include "qm/types.h"

namespace qm::frame::selection {

inline constexpr std::string_view kRequestInvalid = "The preview selection request is invalid.";
inline constexpr std::string_view kOperationUnavailable = "The preview selection operation is unavailable.";
inline constexpr std::string_view kOpenPreview = "Open the current local site preview before selecting an element.";
inline constexpr std::string_view kNotStarted = "The preview selection could not be started.";
inline constexpr std::string_view kLeaseInvalid = "The exact local preview lease is invalid.";
inline constexpr std::string_view kNotInspected = "The selected preview could not be inspected.";
inline constexpr std::string_view kReplaced = "The preview selection was replaced.";
inline constexpr std::string_view kMoved = "The selected preview moved before it could be highlighted.";
inline constexpr std::string_view kChangedBeforeEditing = "The preview selection changed before class editing.";

// A project root of 1 to 4096 bytes that begins with "/" and holds no NUL.
bool valid_root(std::string_view root);
// Exactly 32 ASCII hexadecimal digits, either case.
bool valid_lease(std::string_view lease);

// Runs the operation on the webview from any thread (arm, wait, verify and cancel). `done` runs
// exactly once: kNotInspected when a text holds a NUL (nothing posted), kUnreachable when the hop
// cannot be posted, else the page's value or `receive`'s sentence, on the main thread.
void issue(qm_webview webview, Operation operation, Continuation done);
// The same, for the operations that must still find their selection current (class drafts,
// reconcile, recognize): `guard` is checked on the main thread just before the script runs, and
// when it fails `done` gets kChangedBeforeEditing and nothing runs in the page.
void guarded_issue(qm_webview webview, Operation operation, std::function<bool()> guard, Continuation done);

}  // namespace qm::frame::selection
