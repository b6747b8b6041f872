#pragma once
// The shell page's five commands on the leased live frame ("frame:stage-begin", "-place",
// "-inspect", "-objects", "-end"): their sentences, the group-id rule, the snapshot of the live frame
// a command works on, and the stage probe script that measures, scrolls and masks the leased page.
// The commands themselves are `Surface::stage_frame_on_main` (commands.cpp), run on the main thread.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "frame/inspection/lease.h"
#include "frame/runtime.h"
#include "shell/app.h"
#include "shell/context.h"
#include "support/guarded.h"
#include "support/json.h"

namespace qm::frame::inspection {

inline constexpr std::string_view kBegin = "frame:stage-begin";
inline constexpr std::string_view kPlace = "frame:stage-place";
inline constexpr std::string_view kInspect = "frame:stage-inspect";
inline constexpr std::string_view kObjects = "frame:stage-objects";
inline constexpr std::string_view kEnd = "frame:stage-end";

inline constexpr std::string_view kInvalidIdentifier = "Invalid local Astro frame identifier.";
inline constexpr std::string_view kCloseFullscreen = "Close fullscreen before opening the Astro drawing frame.";
inline constexpr std::string_view kChooseWidth = "Choose the mobile or desktop Astro frame.";
inline constexpr std::string_view kInUse = "The current Astro frame is still in use.";
inline constexpr std::string_view kChanged = "The Astro drawing frame changed.";
inline constexpr std::string_view kOpenPage = "Open the selected Astro page before using the drawing frame.";
inline constexpr std::string_view kReopenPan = "The current Astro island changed. Reopen native Pan.";
inline constexpr std::string_view kUnavailable = "The requested Astro drawing frame operation is unavailable.";
inline constexpr std::string_view kInvalidPlacement = "Invalid live Astro frame placement.";
inline constexpr std::string_view kMovedOutside = "The Astro frame moved outside the drawing stage.";
inline constexpr std::string_view kPageChanged = "The local Astro page changed.";

// The two frame widths, in CSS pixels.
inline constexpr std::uint64_t kMobileWidth = 390;
inline constexpr std::uint64_t kDesktopWidth = 1200;
// A page's document height is believed from 880 (one viewport) to 32000 CSS pixels.
inline constexpr double kMinDocumentHeight = 880.0;
inline constexpr double kMaxDocumentHeight = 32000.0;
// Most object groups one command may name, and the longest group id in bytes.
inline constexpr std::size_t kMaxGroups = 512;
inline constexpr std::size_t kMaxGroupIdBytes = 64;

// At most 512 elements, each a JSON string of 1 to 64 bytes of A-Z a-z 0-9 - _; empty is valid.
bool valid_groups(const json::Array& elements);

// The live frame as one command found it.
struct FrameTarget {
  std::shared_ptr<shell::Webview> webview;
  std::string page_url;  // the URL the frame was last told to show
  Runtime runtime;
  std::shared_ptr<Guarded<StageDocument>> document;
  bool play = false;  // the frame shows a page opened by Play
};

namespace probe {
// The probe's text among the embedded assets.
std::string_view script(std::span<const shell::Asset> assets);
}  // namespace probe

}  // namespace qm::frame::inspection
