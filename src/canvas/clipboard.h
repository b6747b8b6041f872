#pragma once
// Copy, cut and paste of stage drawings. The stage never writes a drawing to the clipboard nor
// inserts one: it tells the page what the user asked for ("stage:clipboard"), naming the selected
// drawing for copy and cut and carrying the clipboard's text for paste, and the page does the rest
// through its own document. A paste asks the engine twice, before and after the clipboard read,
// and never holds the engine lock across the read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qm/clipboard.h"
#include "support/json.h"

namespace qm::stage {
class Stage;
}

namespace qm::canvas::clipboard {

// By their number on the stage surface.
enum class Action : std::uint8_t { Copy = 0, Cut = 1, Paste = 2 };

// The most pasted text the stage carries to the page (1 MiB).
inline constexpr std::size_t kTextBytesMax = 1'048'576;

inline constexpr std::string_view kPasteRefused = "Copy a valid frame drawing and try pasting it again.";

// 0 copy, 1 cut, 2 paste; none for any other number.
std::optional<Action> from_number(int number);
// "copy", "cut" or "paste".
std::string_view name(Action action);

// Keeps a copy of the text in `slot` (replacing an earlier one) when it is 1 to kTextBytesMax bytes
// of UTF-8; leaves the slot as it was otherwise.
void receive(std::optional<std::string>& slot, const std::uint8_t* bytes, std::size_t length);

// The event payload for `action`, asked of the engine under the stage's lock; none when the engine
// gives none or the lock is poisoned.
std::optional<json::Value> request(stage::Stage& stage, Action action);

// One clipboard action from the canvas view: copy and cut emit "stage:clipboard" at once; paste
// reads the clipboard through the view and, when the stage did not change meanwhile, emits
// "stage:clipboard" with the text or "stage:issue" when there was none acceptable.
void action(const std::shared_ptr<stage::Stage>& stage, Action action, qm_canvas_view* view);

}  // namespace qm::canvas::clipboard
