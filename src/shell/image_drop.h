#pragma once
// Images dropped on the shell page: the pending image of the current drop generation, for the
// project the service last reported. What lives here now is what a page-load start and a window's
// end reset; reading a dropped image comes with its feature.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "contract/unavailable.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class ImageDrops {
 public:
  // Starts a new drop generation and forgets the pending image; the new generation when a project
  // root is known. A poisoned lock changes nothing.
  std::optional<std::uint64_t> clear() {
    ++clears_;
    auto r = state_.with([](State& s) -> std::optional<std::uint64_t> {
      ++s.generation;
      s.pending = false;
      if (!s.project_root) return std::nullopt;
      return s.generation;
    });
    return r ? *r : std::nullopt;
  }
  unsigned clears() const { return clears_; }

  // The service reported a new Desktop state, which may name another project.
  void observe_project(const json::Value&) { observed_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t observed_projects() const { return observed_.load(std::memory_order_relaxed); }

  // Reads the pending dropped image for the page; image drops come with their feature.
  Result<json::Value> invoke(const json::Array&) { return fail(std::string(contract::kFeatureUnavailable)); }

 private:
  struct State {
    std::uint64_t generation = 0;
    bool pending = false;
    std::optional<std::string> project_root;
  };
  Guarded<State> state_;
  unsigned clears_ = 0;
  std::atomic<std::uint64_t> observed_{0};
};

}  // namespace qm::shell
