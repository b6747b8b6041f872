/*
 * Answers stage commands and stage-frame requests with the feature-unavailable failure.
 */
#include "shell/surface.h"

#include "shell/app.h"


namespace qm::shell {

Result<json::Value> Surface::stage_command(std::string_view, const json::Array&, Stage&) {
  return fail(std::string(kFeatureUnavailable));
}

void Surface::invoke_stage_frame(std::string_view, json::Array, Reply reply) {
  auto held = std::make_shared<Reply>(std::move(reply));
  // A failed post means the loop has ended, so the reply is finished here with that failure
  // instead.
  if (!App::post([held] { held->finish(fail(std::string(kFeatureUnavailable))); })) {
    held->finish(fail(std::string(kLoopEnded)));
  }
}

}  // namespace qm::shell
