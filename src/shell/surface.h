#pragma once
// The owner of the preview webviews over the main window and the native drawing stage, as far as
// the set-up step and its hooks reach them. The previews and the stage themselves come with their
// features; until then no preview fullscreen ever opens.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace qm::shell {

class Subscriptions;
class Webview;
class Window;

class Surface {
 public:
  explicit Surface(const Window&) {}

  // Keeps the shell webview and the subscriptions for the fullscreen preview; only the first call counts.
  void bind_fullscreen(const std::shared_ptr<Webview>& shell, const std::shared_ptr<Subscriptions>& subscriptions) {
    if (bound_) return;
    bound_ = true;
    shell_ = shell;
    subscriptions_ = subscriptions;
  }
  bool fullscreen_bound() const { return bound_; }

  // Counts one more retirement and answers the lease of the open preview fullscreen, if any.
  std::optional<std::uint64_t> begin_fullscreen_retirement() {
    retirements_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  std::uint64_t retirements() const { return retirements_.load(std::memory_order_relaxed); }

  // Closes the preview fullscreen of that lease; main thread.
  static void retire_fullscreen(const std::shared_ptr<Surface>&, std::uint64_t) {}

 private:
  bool bound_ = false;
  std::weak_ptr<Webview> shell_;
  std::shared_ptr<Subscriptions> subscriptions_;
  std::atomic<std::uint64_t> retirements_{0};
};

class Stage {
 public:
  Stage(const Window&, const std::shared_ptr<Webview>&) {}
};

}  // namespace qm::shell
