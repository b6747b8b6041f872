#pragma once
// Plain text the page copies, written to the system clipboard by the native side. The page has no
// way to read the clipboard.
#include <cstddef>
#include <string_view>

#include "qm/clipboard.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell::clipboard {

// The most text one copy carries: the platform takes no more.
inline constexpr std::size_t kMaxTextBytes = QM_CLIPBOARD_TEXT_MAX;

inline constexpr std::string_view kTextInvalid = "Choose nonempty text of up to 128 KiB to copy.";
inline constexpr std::string_view kNotAccepted =
    "The clipboard did not accept the text. Select it and copy it manually.";

// The page channel "desktop:clipboard-write-text": one text of 1 to 131,072 bytes replaces the
// clipboard's contents. Null, or the sentence. Main thread.
Result<json::Value> receive(const json::Array& args);

}  // namespace qm::shell::clipboard
