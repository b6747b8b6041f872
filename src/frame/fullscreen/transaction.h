#pragma once
// The main-thread transaction that lays the live preview over the whole window below the shell
// page's header strip and takes it out again: the pieces the surface's open, close and window
// hooks share, and the plain callbacks the native observer calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "frame/fullscreen/fullscreen.h"
#include "qm/app.h"
#include "qm/frame.h"
#include "qm/types.h"
#include "shell/app.h"
#include "support/result.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::fullscreen::transaction {

// Runs `step` with the webview's native handle, on the main thread, while the webview is still the
// shell's; kNativeUnavailable when it cannot run there.
template <class Step>
auto with_native(const std::shared_ptr<shell::Webview>& webview, Step&& step) -> decltype(step(qm_webview{})) {
  if (!qm_app_on_main_thread() || !webview || webview->id() == 0 || webview->app().webview(webview->label()) != webview) {
    return fail(std::string(kNativeUnavailable));
  }
  return std::forward<Step>(step)(webview->id());
}

// The fullscreen placement of the preview for a shell layout of W x H points: (0, 40, W, H - 40).
// Too small (or not finite) layouts give none.
std::optional<qm_placement> placement(double width, double height);

// Places the preview under the header from the window's current shell layout.
Result<void> position(qm_window window, qm_webview preview);

// The window's presentation, or kWindowUnreadable.
Result<WindowState> read_window(qm_window window);
bool restore_exact_frame(const WindowState& saved, qm_window window);

// What the observer holds for one attach: the surface, weakly, and the lease it serves.
struct Context {
  std::weak_ptr<Surface> surface;
  std::uint64_t lease = 0;
};

// The observer's callbacks (main thread).
bool key(void* context, std::uint32_t code);
void location(void* context, const char* url);
void release(void* context);

}  // namespace qm::frame::fullscreen::transaction
