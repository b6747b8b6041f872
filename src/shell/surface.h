#pragma once
// The owner of the preview webviews over the main window and the native drawing stage, as far as
// the set-up step and its hooks reach them. The previews and the stage themselves come with their
// features; until then no preview fullscreen ever opens.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/bridge.h"
#include "stage/stage.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

class Subscriptions;
class Webview;
class Window;

// The answer of every preview, stage and capture operation that this build does not carry yet.
inline constexpr std::string_view kFeatureUnavailable = "This Desktop feature is not available in this build.";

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

  // The service reported a new Desktop state; the previews that follow it come with their feature.
  void observe_state(const json::Value&) { observed_states_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t observed_states() const { return observed_states_.load(std::memory_order_relaxed); }

  // The gate of the drawing stage's commands: answered at once by the stage (main thread). No
  // preview frame is ever leased to the stage for the native Pan hand in this build, so the stage
  // is never bound.
  Result<json::Value> stage_command(std::string_view command, const json::Array& args, Stage& stage);
  // A command of the stage's preview frame; the reply is finished once, on the main thread.
  void invoke_stage_frame(std::string_view command, json::Array args, Reply reply);

  // Closes the preview fullscreen of that lease; main thread.
  static void retire_fullscreen(const std::shared_ptr<Surface>&, std::uint64_t) {}

 private:
  bool bound_ = false;
  std::weak_ptr<Webview> shell_;
  std::shared_ptr<Subscriptions> subscriptions_;
  std::atomic<std::uint64_t> retirements_{0};
  std::atomic<std::uint64_t> observed_states_{0};
};

}  // namespace qm::shell
