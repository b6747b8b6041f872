#pragma once
// The selection script: the page program behind picking an element in the live preview, checking
// it, recognising its island and previewing class drafts. The front end's build makes it and the
// executable embeds it; it is run whole, as the body of an async function of the arguments
// (expected, operation, lease, revision, input), in its own content world of the page's main frame.
// Every argument is text: `input` is JSON text (a bare value allowed), parsed inside the world.
#include <span>
#include <string_view>

#include "shell/assets.h"

namespace qm::frame::selection {

// The private script world the script runs in: the page's own scripts never see its globals.
inline constexpr std::string_view kWorld = "Quillmere Preview Selection";

// The script's text among the assets; empty in a build without the front end.
std::string_view script(std::span<const shell::Asset> assets);

}  // namespace qm::frame::selection
