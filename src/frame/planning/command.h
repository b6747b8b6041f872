#pragma once
// Board Play commands: the four host-calls through which the local Desktop service shows one board
// design in its own temporary webview, read into one `command::Action` on the service's reader
// thread. Everything here is pure: it parses and converts, and answers a malformed command with
// exactly one of its five sentences so that the caller can refuse it at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/placement.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame::command {

inline constexpr std::string_view kReopen = "Reopen the Plotweave design before using its native preview.";
inline constexpr std::string_view kUnavailable = "The Plotweave design preview is unavailable.";
inline constexpr std::string_view kOwnedPreview = "Expected the owned temporary Astro preview.";
inline constexpr std::string_view kInvalidBounds = "Invalid Plotweave Play bounds.";
inline constexpr std::string_view kChooseElement = "Choose a current Plotweave element.";

inline constexpr std::string_view kOpen = "native:board-play-open";
inline constexpr std::string_view kClose = "native:board-play-close";
inline constexpr std::string_view kBoundsChannel = "native:board-play-bounds";
inline constexpr std::string_view kTarget = "native:board-play-target";

// A path deeper than any page the board designs: a runaway or hostile path is refused before the
// page script walks it.
inline constexpr std::size_t kMaxPathSteps = 128;
inline constexpr std::size_t kMaxTagBytes = 64;
// Element positions beyond this are no real page's.
inline constexpr std::uint32_t kMaxIndex = 100'000;

// The board preview's rectangle in shell layout points.
struct Bounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Bounds&) const = default;

  // {"x","y","width","height"} in that order.
  json::Value write() const;
  // None for an empty rectangle (the caller hides the preview); otherwise the frame placement of a
  // rectangle inside the workspace below the header, or the resolver's sentence.
  Result<std::optional<Placement>> placement(double layout_width, double layout_height) const;
};

// {"x","y","width","height"} or [x, y, width, height], integers that fit their fields; none otherwise.
std::optional<Bounds> read_bounds(const json::Value& value);

// One step of an element path: the `index`-th child element with this tag.
struct Locator {
  std::string tag;
  std::uint32_t index = 0;

  bool operator==(const Locator&) const = default;
};
// From the page's main element downwards; empty designates the main element itself.
using Path = std::vector<Locator>;

// A JSON array of at most 128 locators ({"tag","index"} or [tag, index]), or kChooseElement.
Result<Path> locator(const json::Value& value);
// The path as the page script reads it: an array of {"tag","index"} objects.
json::Value write_path(const Path& path);

struct Action {
  struct Open {
    url::Url url;  // the normalised owned loopback URL, without query or fragment
  };
  struct Bounds {
    std::optional<command::Bounds> bounds;  // none hides the preview
  };
  struct Activity {
    std::optional<Path> path;  // none removes the held mark
  };
  struct Reveal {
    Path path;
  };
  struct Close {};
  std::variant<Open, Bounds, Activity, Reveal, Close> kind;
};

// One parsed command with the id of the board preview it is about.
struct Command {
  std::string id;
  Action action;
};

// A lower-case version-4 UUID: 36 bytes, hyphens at 8, 13, 18 and 23, "4" at 14, one of "89ab" at
// 19 and lower-case hexadecimal digits elsewhere.
bool is_command_id(std::string_view text);

// The command of one host-call, or the first failing step's sentence.
Result<Command> parse(std::string_view channel, const json::Array& args);

}  // namespace qm::frame::command
