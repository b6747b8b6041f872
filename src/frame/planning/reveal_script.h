#pragma once
// The board reveal script: the page program that finds an element of a board design page by its
// path below the page's main element and reveals it or marks it for an activity. The front end's
// build makes it and the executable embeds it; it runs whole, as the body of an async function of
// the arguments (expected, operation, input), in the board webview's "Quillmere Island Stage"
// content world. `input` is the path as parsed JSON (an array of {"tag","index"}) or null.
#include <string_view>

namespace qm::frame::planning {

// The script's text, as embedded; empty in a build without the front end.
std::string_view reveal_script();

}  // namespace qm::frame::planning
