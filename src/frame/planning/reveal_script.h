#pragma once
// The board reveal script: the page program that finds an element of a board design page by its
// path below the page's main element and reveals it or marks it for an activity. The front end's
// build makes it and the executable embeds it; it runs whole, as the body of an async function of
// the arguments (expected, operation, input), in the board webview's "Quillmere Island Stage"
// content world. `input` is the path as parsed JSON (an array of {"tag","index"}) or null.
#include <span>
#include <string_view>

#include "frame/planning/planning.h"
#include "shell/context.h"

namespace qm::frame::planning {

// The script's text among the application's assets; empty when they do not hold it.
std::string_view reveal_script(std::span<const shell::Asset> assets);

// The board's runner: the reveal script among `assets` (which must outlive the runner) through the
// frame script runner, in the board webview's private stage world.
FrameDom reveal_runner(std::span<const shell::Asset> assets);

}  // namespace qm::frame::planning
