#pragma once
// The owner of the preview webviews over the main window, as far as the set-up step and its hooks
// reach them. The previews themselves come with their feature; until then no preview fullscreen
// ever opens, and every preview and stage-frame command answers that the feature is not available.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/bridge.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {
class Subscriptions;
class Webview;
class Window;
}  // namespace qm::shell

namespace qm::stage {
class Stage;
}

namespace qm::frame {

using shell::Reply;
using shell::Subscriptions;
using shell::Webview;
using shell::Window;

class Surface {
 public:
  // `retiring` and `state_observed` (when given) hear of every fullscreen retirement and every
  // reported state.
  explicit Surface(const Window&, std::function<void()> retiring = {}, std::function<void()> state_observed = {})
      : retiring_(std::move(retiring)), state_observed_(std::move(state_observed)) {}

  // Keeps the shell webview and the subscriptions for the fullscreen preview; only the first call counts.
  void bind_fullscreen(const std::shared_ptr<Webview>& shell, const std::shared_ptr<Subscriptions>& subscriptions) {
    if (bound_) return;
    bound_ = true;
    shell_ = shell;
    subscriptions_ = subscriptions;
  }
  bool fullscreen_bound() const { return bound_; }

  // Answers the lease of the open preview fullscreen, if any.
  std::optional<std::uint64_t> begin_fullscreen_retirement() {
    if (retiring_) retiring_();
    return std::nullopt;
  }

  // The service reported a new Desktop state; the previews that follow it come with their feature.
  void observe_state(const json::Value&) {
    if (state_observed_) state_observed_();
  }

  // The gate of the drawing stage's commands: answered at once by the stage (main thread). No
  // preview frame is ever leased to the stage for the native Pan hand in this build, so the stage
  // is never bound.
  Result<json::Value> stage_command(std::string_view command, const json::Array& args, stage::Stage& stage);
  // A command of the stage's preview frame; the reply is finished once, on the main thread.
  void invoke_stage_frame(std::string_view command, json::Array args, Reply reply);

  // Closes the preview fullscreen of that lease; main thread.
  static void retire_fullscreen(const std::shared_ptr<Surface>&, std::uint64_t) {}

 private:
  bool bound_ = false;
  std::weak_ptr<Webview> shell_;
  std::shared_ptr<Subscriptions> subscriptions_;
  std::function<void()> retiring_;
  std::function<void()> state_observed_;
};

}  // namespace qm::frame
