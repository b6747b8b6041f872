#include "frame/planning/reveal_script.h"

#include "shell/context.h"

namespace qm::frame::planning {

namespace {
// Where the front end's build puts the script among the embedded assets.
constexpr std::string_view kScriptPath = "/page-scripts/board-reveal.js";
}  // namespace

std::string_view reveal_script(std::span<const shell::Asset> assets) { return shell::asset_text(assets, kScriptPath); }

}  // namespace qm::frame::planning
