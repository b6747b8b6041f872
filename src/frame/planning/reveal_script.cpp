/*
 * Finds the board reveal script among the embedded assets and wraps it in the board's frame script
 * runner. The runner hands the script text, the expected page and the operation to
 * Surface::frame_dom, and turns any refusal into a failed result.
 */
#include "frame/planning/reveal_script.h"

#include <memory>
#include <string>
#include <utility>

#include "contract/unavailable.h"
#include "frame/surface.h"
#include "shell/context.h"

namespace qm::frame::planning {

namespace {
// Where the front end's build puts the script among the embedded assets.
constexpr std::string_view kScriptPath = "/page-scripts/board-reveal.js";
}  // namespace

std::string_view reveal_script(std::span<const shell::Asset> assets) { return shell::asset_text(assets, kScriptPath); }

FrameDom reveal_runner(std::span<const shell::Asset> assets) {
  return [assets](const std::shared_ptr<shell::Webview>& webview, std::string_view expected, std::string_view operation,
                  const json::Value& input, JsonCompletionSlot slot) -> Result<void> {
    // Without a webview the run is refused at once as unavailable, and the slot is left for the
    // caller to answer.
    if (!webview) return fail(std::string(contract::kFeatureUnavailable));
    // A sentence back from frame_dom means the run was refused. It becomes the error, and by the
    // FrameDom contract the slot is then not completed.
    if (auto refused = Surface::frame_dom(*webview, expected, reveal_script(assets), operation, input, slot)) {
      return fail(std::move(*refused));
    }
    return {};
  };
}

}  // namespace qm::frame::planning
