#include "frame/selection/script.h"

#include "shell/assets.h"

namespace qm::frame::selection {

namespace {
// Where the front end's build puts the script among the embedded assets.
constexpr std::string_view kScriptPath = "/page-scripts/selection.js";
}  // namespace

std::string_view script() {
  for (const auto& asset : shell::embedded_assets()) {
    if (asset.path == kScriptPath) return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
  }
  return {};
}

}  // namespace qm::frame::selection
