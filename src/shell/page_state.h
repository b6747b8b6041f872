#pragma once
// Per-page grants and transfers kept beside the shell page: dropped folders and images, the board
// backup being saved and the raster preview. What lives here now is what a page-load start and a
// window's end reset; the drop handling and the transfers themselves come with their features.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/surface.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class Subscriptions;
class Webview;

class ImageDrops;

class ProjectDrops {
 public:
  // Drops the pending folder grant; a poisoned lock is left as it is.
  void clear() {
    ++clears_;
    grant_.with([](std::optional<std::string>& g) { g.reset(); });
  }
  // Takes the folder granted to a drop token, once. Folder drops come with their feature, so no
  // token is ever granted yet.
  std::optional<std::string> consume(std::string_view) { return std::nullopt; }
  // Installs the shell webview's drop handling.
  void observe(const Webview&, const std::shared_ptr<Subscriptions>&, const std::shared_ptr<ImageDrops>&) {}
  unsigned clears() const { return clears_; }

 private:
  Guarded<std::optional<std::string>> grant_;
  unsigned clears_ = 0;
};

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
  Result<json::Value> invoke(const json::Array&) { return fail(std::string(kFeatureUnavailable)); }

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

class Outputs {
 public:
  // Ends any board backup save in progress.
  void clear() { ++clears_; }
  unsigned clears() const { return clears_; }

 private:
  unsigned clears_ = 0;
};

class RasterPreview {};

}  // namespace qm::shell
