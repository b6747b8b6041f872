#pragma once
// The board Play preview: at most one temporary webview, labelled "board-play-N", that shows one
// page design of the board from its temporary local Astro preview inside the board's Play frame.
// It loads only pages of the origin it was opened for, keeps its website data in memory, has its
// own navigation transaction (so an open is answered once its page has loaded), and can reveal or
// mark an element of its page through the frame script runner.
//
// `Planning` is a handle: copies share one state, and work that runs later holds only a weak
// reference to it, so nothing outlives the surface that owns it. Everything runs on the main
// thread except `owns_surface` and `lookup`, which any thread may call. The `live` lock is a leaf
// apart from the navigation state, which open takes under it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/navigation.h"
#include "frame/planning/command.h"
#include "qm/types.h"
#include "shell/app.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {

template <class Value> class BasicCompletionSlot;
using JsonCompletionSlot = BasicCompletionSlot<Result<json::Value>>;

namespace planning {

inline constexpr std::string_view kLabelPrefix = "board-play-";
inline constexpr std::string_view kCloseFullscreen = "Close fullscreen before opening the design preview.";
inline constexpr std::string_view kCloseCurrent = "Close the current design preview before starting another.";
inline constexpr std::string_view kKeepInside = "Keep the design preview inside its Play frame.";
inline constexpr std::string_view kPageChanged = "The Plotweave preview page changed. Reopen Play.";
inline constexpr std::string_view kUnreadable = "Could not read the current local Astro frame.";

// Where a new board webview waits, out of sight, until the first bounds command places it.
inline constexpr qm_rect kOutOfSight{0.0, -2.0, 1.0, 1.0};

// The open board preview.
struct Live {
  std::shared_ptr<shell::Webview> webview;
  std::string id;  // the command id of the open that created it
  url::Url url;    // the design page it was opened for
};

// The board webview's navigation policy: only pages of the design page's origin, without
// credentials, so the preview cannot leave the temporary preview it was opened for. An opaque
// origin matches nothing.
std::function<bool(const shell::Navigation&)> navigation_policy(const url::Url& page);

// Runs the board reveal script (planning::reveal_script) in the webview's private "Quillmere
// Island Stage" world of its main frame with the arguments `expected`, `operation` and `input`
// through the frame script runner, completing the slot exactly once with the script's JSON result
// or the runner's sentence. An error returned at once means the slot will not be completed.
using FrameDom = std::function<Result<void>(const std::shared_ptr<shell::Webview>& webview, std::string_view expected,
                                            std::string_view operation, const json::Value& input,
                                            JsonCompletionSlot slot)>;

}  // namespace planning

namespace target {
// What the board reveal script's value means: a boolean is the answer; its report that the page is
// not the expected one is confirmed against the board webview's current URL.
Result<json::Value> reveal_reply(const json::Value& value, const url::Url& expected, const shell::Webview& board);
}  // namespace target

class Planning {
 public:
  explicit Planning(const shell::Window& window,
                    navigation::WatchdogStarter starter = navigation::start_watchdog_thread);

  // True while a board preview is open; false on a poisoned lock. Any thread.
  bool owns_surface() const;
  // A copy of the open preview when its id is exactly this one. Any thread.
  std::optional<planning::Live> lookup(std::string_view id) const;
  Navigation& navigation() const;
  Guarded<std::optional<planning::Live>>& live() const;
  // The frame script runner that reveals and marks elements, given once by the set-up step before
  // any command arrives; until one is given, every target command is refused at once as unavailable.
  void set_frame_dom(planning::FrameDom runner) const;

  // The commands (main thread). Each answers the slot itself, now or later, or returns the
  // sentence its caller answers with. `fullscreen` tells whether a preview fullscreen exists; on a
  // successful open `hide_live_frame` takes the live site preview out of sight.
  Result<void> open(bool fullscreen, std::string id, const url::Url& url, const JsonCompletionSlot& slot,
                    const std::function<void()>& hide_live_frame) const;
  Result<void> bounds(std::string id, std::optional<command::Bounds> rectangle, const JsonCompletionSlot& slot) const;
  Result<void> target(std::string id, bool reveal, const std::optional<command::Path>& path,
                      const JsonCompletionSlot& slot) const;
  // Idempotent: another id, or no preview, answers null and changes nothing.
  Result<void> close(std::string_view id, const JsonCompletionSlot& slot) const;
  // Closes an open preview with nobody waiting for the answer.
  void retire() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::frame
