#pragma once
// Folders (or any single file) dropped on the shell page from the file manager. The page never
// learns the dropped path: the path waits behind a one-shot drop token, the page hears where the
// drop landed and which token it got, and the local Desktop service redeems the token for the path.
// The drop handler installed here also hands image drops to the image drop registry.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/guarded.h"
#include "support/json.h"

namespace qm::shell {

class ImageDrops;
class Subscriptions;
class Webview;

namespace project_drop {

using Clock = std::chrono::steady_clock;

// A drop token is good for one redeem within this time of the drop.
inline constexpr std::chrono::seconds kLifetime{15};
// The longest path handed out, in bytes.
inline constexpr std::size_t kMaxPath = 4096;

inline constexpr std::string_view kFolderEvent = "desktop:project-folder-drop";
inline constexpr std::string_view kImageEvent = "desktop:plotweave-image-drop";
// Only drops on the shell webview showing the app page count.
inline constexpr std::string_view kShellLabel = "shell";

// How a drop event reaches the shell page; false when the event loop refused it.
using Emit = std::function<bool(std::string_view channel, json::Array args)>;
using Now = std::function<Clock::time_point()>;

// A fresh drop token: 32 lower-case hexadecimal characters.
std::optional<std::string> drop_token();
// Absolute, valid UTF-8, 1 to kMaxPath bytes, no NUL byte.
bool valid_path(std::string_view path);
// A CSS coordinate as the page gets it: rounded down, then held to the signed 32-bit range.
std::int32_t css_coordinate(double value);
// The one argument of a drop event: {x, y, token or null}.
json::Value drop_record(std::int32_t x, std::int32_t y, const std::optional<std::string>& token);

}  // namespace project_drop

// One granted folder drop.
struct DropGrant {
  std::string token;
  std::string path;
  project_drop::Clock::time_point deadline;
};

class ProjectDrops {
 public:
  using Clock = project_drop::Clock;

  // `cleared` (when given) hears of every clear; `now` is the monotonic clock (tests give their own).
  explicit ProjectDrops(std::function<void()> cleared = {}, project_drop::Now now = {});

  Clock::time_point now() const { return now_(); }

  // Drops the current grant, if any. A poisoned lock changes nothing.
  void clear();
  // Drops the current grant, then grants `paths` a token when it holds exactly one valid path.
  std::optional<std::string> issue(std::span<const std::string> paths, Clock::time_point drop_time);
  // The path granted to `token`, once, before its deadline; none otherwise.
  std::optional<std::string> consume(std::string_view token);

  // Installs the drop handler on the shell webview; false when the platform refused it. The
  // handler holds the registries and the subscription set; it holds the webview only weakly.
  static bool observe(const std::shared_ptr<ProjectDrops>& drops, const std::shared_ptr<Webview>& shell,
                      const std::shared_ptr<Subscriptions>& subscriptions, const std::shared_ptr<ImageDrops>& images,
                      project_drop::Emit emit);

 private:
  std::function<void()> cleared_;
  project_drop::Now now_;
  Guarded<std::optional<DropGrant>> grant_;
};

namespace project_drop {

// What the drop handler holds.
struct Handler {
  std::shared_ptr<ProjectDrops> drops;
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<ImageDrops> images;
  Emit emit;
  std::weak_ptr<Webview> view;

  // A drop on the webview: its items (an empty text for an item that names no local file) and its
  // point in the webview's own coordinates. Main thread.
  void dropped(std::span<const std::string> items, double x, double y) const;
};

}  // namespace project_drop
}  // namespace qm::shell
