#pragma once
// The agency icon that the local Desktop service may give the application ("native:agency-dock-icon"):
// a small PNG as standard Base64, or null for the default icon. The arguments are checked here, on
// the service's reader thread; the icon is decoded, composed and shown by the platform on the main
// thread, and only while the main window is on screen.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/callbacks.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {
class Window;
}

namespace qm::shell::agency_dock {

inline constexpr std::string_view kInvalid = "The agency Dock icon is invalid.";
inline constexpr std::string_view kNotUpdated = "The macOS Dock icon could not be updated.";

// Decoded PNG size: at least the signature and one whole header chunk, at most 160 KiB.
inline constexpr std::size_t kMinPngBytes = 33;
inline constexpr std::size_t kMaxPngBytes = 163840;
// The Base64 length of kMaxPngBytes: longer texts are refused before anything is decoded.
inline constexpr std::size_t kMaxBase64Chars = 218456;
// Largest width and height the header may declare.
inline constexpr std::uint32_t kMaxSide = 512;

// The one argument: null (none: go back to the default icon) or the PNG's bytes after the checks
// of its Base64 text, its length and its header.
Result<std::optional<std::string>> png_arg(const json::Array& args);

// Checks the arguments and posts the icon's change to the main thread. A failure is the refusal,
// and `done` is then never called. On success `done` is called exactly once, on the main thread,
// once the platform has applied the icon: success, or kInvalid when it could not.
Result<void> apply(const std::shared_ptr<Window>& main_window, json::Array args, UnitCallback done);

}  // namespace qm::shell::agency_dock
