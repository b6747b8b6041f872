#pragma once
// Folders dropped on the shell page: the folder granted to a drop token, kept until the page takes
// it or the page goes. What lives here now is what a page-load start and a window's end reset; the
// drop handling itself comes with its feature.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/guarded.h"

namespace qm::shell {

class ImageDrops;
class Subscriptions;
class Webview;

class ProjectDrops {
 public:
  // `cleared` (when given) hears of every clear.
  explicit ProjectDrops(std::function<void()> cleared = {}) : cleared_(std::move(cleared)) {}

  // Drops the pending folder grant; a poisoned lock is left as it is.
  void clear() {
    if (cleared_) cleared_();
    grant_.with([](std::optional<std::string>& g) { g.reset(); });
  }
  // Takes the folder granted to a drop token, once. Folder drops come with their feature, so no
  // token is ever granted yet.
  std::optional<std::string> consume(std::string_view) { return std::nullopt; }
  // Installs the shell webview's drop handling.
  void observe(const Webview&, const std::shared_ptr<Subscriptions>&, const std::shared_ptr<ImageDrops>&) {}

 private:
  std::function<void()> cleared_;
  Guarded<std::optional<std::string>> grant_;
};

}  // namespace qm::shell
