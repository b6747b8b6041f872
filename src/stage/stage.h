#pragma once
// The drawing stage's one shared object: the canvas engine behind its lock, the router of the
// shell page's stage commands, the placement of the native canvas view, and the frame counters
// that the view bumps. Every stage event leaves for the shell page from here, always after the
// engine lock is released.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "canvas/engine.h"
#include "contract/stage_placement.h"
#include "contract/stage_scene.h"
#include "qm/stage.h"
#include "qm/types.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {
class Webview;
class Window;
}  // namespace qm::shell

namespace qm::stage {

using canvas::engine::Engine;
using contract::frame::HostRect;
using contract::stage::StageContentRegion;
using contract::stage::StagePlacement;

inline constexpr std::string_view kInvalidArguments = "Invalid native stage arguments.";
inline constexpr std::string_view kInvalidArgumentCount = "Invalid native stage argument count.";
inline constexpr std::string_view kCommandUnavailable = "The native stage command is unavailable.";
inline constexpr std::string_view kOutsideWorkspace = "The native canvas must stay within the editing workspace.";
inline constexpr std::string_view kDropPointInvalid = "The native Stage drop point is invalid.";
inline constexpr std::string_view kStageUnavailable = "The native Metal stage is unavailable in this workspace.";
// The shell's answer when the main window has no native window (any more).
inline constexpr std::string_view kWindowUnavailable = "The Desktop window is not available.";

// The editing workspace starts below the page's top bar.
inline constexpr double kWorkspaceTop = 64.0;

// The page's answer to a proposal ("stage:resolve-commit").
struct Resolution {
  std::string session_id;            // "sessionId"
  std::string revision;
  bool accepted = false;
  std::optional<std::string> error;  // not used by the engine

  // An object with these keys and no other, or an array of exactly four.
  static Result<Resolution> deserialize(const json::Value& v);

  bool operator==(const Resolution&) const = default;
};

// The argument readers of the commands; every failure is kInvalidArguments.
namespace parse {
Result<std::optional<canvas::drawing::Target>> draw_target(const json::Value& v);
Result<std::optional<contract::stage::SelectedDrawing>> selection(const json::Value& v);
Result<Resolution> resolution(const json::Value& v);
Result<contract::stage::StageScene> scene(const json::Value& v);
Result<contract::stage::StageCamera> camera(const json::Value& v);
Result<contract::stage::StageTool> tool(const json::Value& v);
}  // namespace parse

// The native view's frame counters, by the counter kind it reports.
enum class FrameCounter : std::uint32_t { Updates = 0, GpuCompletions = 1, Presentations = 2, TextDraws = 3 };

class Stage : public std::enable_shared_from_this<Stage> {
 public:
  // The main window and the shell webview, which every stage event goes to.
  Stage(const shell::Window& window, std::shared_ptr<shell::Webview> shell);
  Stage(qm_window window, std::shared_ptr<shell::Webview> shell);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // One page command with its arguments; `bound` while the live frame is leased for the native Pan
  // hand. Main thread; never emits an event.
  Result<json::Value> invoke(std::string_view command, const json::Array& args, bool bound);

  // Hands one placement of the canvas view to the platform.
  Result<void> native_place(const HostRect& bounds, bool hidden, const StagePlacement* placement,
                            std::span<const StageContentRegion> regions);

  Guarded<Engine>& engine() { return engine_; }
  const std::shared_ptr<shell::Webview>& shell() const { return shell_; }
  bool placed() const { return placed_.load(std::memory_order_acquire); }

  // Raises the event, if any, in the shell page. Never with the engine lock held.
  void emit(std::optional<canvas::engine::Event> event) const;

  void count_frame(std::uint32_t kind);
  std::uint64_t frames(FrameCounter counter) const;

  // A new counted reference to this stage for the platform; `qm_stage_release` gives it back.
  qm_stage* new_handle();
  // The stage a handle stands for.
  static Stage& from_handle(qm_stage* handle);

 private:
  Result<json::Value> ready();
  Result<json::Value> place(const json::Value& arg);
  Result<json::Value> drop_hit(const json::Value& arg);
  Result<json::Value> locked(std::string_view command, const json::Array& args, bool bound);

  qm_window window_ = 0;
  std::shared_ptr<shell::Webview> shell_;
  Guarded<Engine> engine_;
  std::atomic<std::uint64_t> update_count_{0};
  std::atomic<std::uint64_t> gpu_completions_{0};
  std::atomic<std::uint64_t> presentations_{0};
  std::atomic<std::uint64_t> text_draws_{0};
  std::atomic<bool> placed_{false};
};

// A JSON value with every object's keys in byte order, as every stage object is written.
json::Value sorted_keys(json::Value value);

}  // namespace qm::stage
