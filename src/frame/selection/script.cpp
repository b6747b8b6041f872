#include "frame/selection/script.h"

#include "shell/assets.h"

namespace qm::frame::selection {

namespace {
// Where the front end's build puts the script among the embedded assets.
constexpr std::string_view kScriptPath = "/page-scripts/selection.js";
}  // namespace

std::string_view script(std::span<const shell::Asset> assets) { return shell::asset_text(assets, kScriptPath); }

}  // namespace qm::frame::selection
