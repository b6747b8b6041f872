#pragma once
// Images dropped on the shell page: the pending image of the current drop generation, for the
// project the service last reported. What lives here now is what a page-load start and a window's
// end reset; reading a dropped image comes with its feature.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "contract/unavailable.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class ImageDrops {
 public:
  // `cleared` and `project_observed` (when given) hear of every clear and every reported state.
  explicit ImageDrops(std::function<void()> cleared = {}, std::function<void()> project_observed = {})
      : cleared_(std::move(cleared)), project_observed_(std::move(project_observed)) {}

  // Starts a new drop generation and forgets the pending image; the new generation when a project
  // root is known. A poisoned lock changes nothing.
  std::optional<std::uint64_t> clear() {
    if (cleared_) cleared_();
    auto r = state_.with([](State& s) -> std::optional<std::uint64_t> {
      ++s.generation;
      s.pending = false;
      if (!s.project_root) return std::nullopt;
      return s.generation;
    });
    return r ? *r : std::nullopt;
  }

  // The service reported a new Desktop state, which may name another project.
  void observe_project(const json::Value&) {
    if (project_observed_) project_observed_();
  }

  // Reads the pending dropped image for the page; image drops come with their feature.
  Result<json::Value> invoke(const json::Array&) { return fail(std::string(contract::kFeatureUnavailable)); }

 private:
  struct State {
    std::uint64_t generation = 0;
    bool pending = false;
    std::optional<std::string> project_root;
  };
  std::function<void()> cleared_;
  std::function<void()> project_observed_;
  Guarded<State> state_;
};

}  // namespace qm::shell
