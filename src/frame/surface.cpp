#include "frame/surface.h"

#include "contract/unavailable.h"
#include "shell/app.h"
#include "stage/stage.h"

namespace qm::frame {

using contract::kFeatureUnavailable;
using shell::App;
using shell::kLoopEnded;

Result<json::Value> Surface::stage_command(std::string_view command, const json::Array& args, stage::Stage& stage) {
  return stage.invoke(command, args, false);
}

void Surface::invoke_stage_frame(std::string_view, json::Array, Reply reply) {
  auto held = std::make_shared<Reply>(std::move(reply));
  if (!App::post([held] { held->finish(fail(std::string(kFeatureUnavailable))); })) {
    held->finish(fail(std::string(kLoopEnded)));
  }
}

}  // namespace qm::frame
