#pragma once
// One PNG, JPEG or WebP file dropped on the shell page while a project is open. The page never
// sees the path: the checked file is kept open behind a drop token for a short while, the page
// hears where the drop landed, and reads the bytes through "desktop:plotweave-image-drop-read"
// (begin with the token, read in chunks, or cancel). The file must stay the very file that was
// dropped, unchanged, until its bytes are read.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "files/project_drop.h"
#include "support/fd.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::shell {

namespace image_drop {

using Clock = project_drop::Clock;

// The smallest file that can hold every header the type test reads, and the largest image taken.
inline constexpr std::uint64_t kMinSize = 12;
inline constexpr std::uint64_t kMaxSize = 10'000'000;
// Image bytes per read answer: 4 MiB of Base64, well inside a page answer.
inline constexpr std::uint64_t kChunk = 3'145'728;
// The longest display name, in Unicode scalar values.
inline constexpr std::size_t kNameMax = 160;
inline constexpr std::string_view kFallbackName = "Image";

inline constexpr std::string_view kAgain = "Drop the original image on the frame again.";
inline constexpr std::string_view kNotAnImage = "Drop one PNG, JPEG or WebP image under 10 MB.";

// The type of a raster image by its first bytes: "image/png", "image/jpeg", "image/webp" or none.
std::optional<std::string_view> raster_mime(std::string_view bytes);
// The name the page shows for a dropped path: its last component without control characters and
// backslashes, at most kNameMax characters, "Image" when nothing visible is left.
std::string display_name(std::string_view path);

// What identifies the dropped file's content: any change to it changes one of these.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  friend bool operator==(const Identity& a, const Identity& b);
};

// A checked dropped file waiting for its begin; dropping it closes the file.
struct Pending {
  std::string token;
  std::string name;
  Clock::time_point deadline;
  std::string_view mime;
  Identity identity;
  Fd file;

  // Re-checks the file and reads it whole; none when it is no longer the file that was dropped.
  std::optional<std::string> copy_bytes() const;
};

// Opens and checks the dropped path: a regular file (never through a link) of kMinSize to kMaxSize
// bytes whose first bytes name a raster type, left open at its start. None when any check fails.
std::optional<Pending> open_pending(std::string_view path, Clock::time_point drop_time);

// One read-out in progress.
struct Transfer {
  std::string id;
  std::string bytes;
  Clock::time_point deadline;
  std::uint64_t sent = 0;
};

// The one argument of "desktop:plotweave-image-drop-read", tagged by "kind".
struct Request {
  struct Begin {
    std::string token;
  };
  struct Read {
    std::string id;
    std::uint64_t offset;
  };
  struct Cancel {
    std::string id;
  };
  std::variant<Begin, Read, Cancel> step;

  // The object form (no key beyond the kind's) or the array form [kind, fields...].
  static std::optional<Request> read(const json::Value& value);
};

// The clock, and how an expiry waits for a deadline; tests give their own.
struct Timing {
  project_drop::Now now;
  std::function<void(Clock::time_point deadline)> wait_until;
};

}  // namespace image_drop

class ImageDrops : public std::enable_shared_from_this<ImageDrops> {
 public:
  using Clock = image_drop::Clock;

  // `cleared` and `project_observed` (when given) hear of every clear and every reported state.
  explicit ImageDrops(std::function<void()> cleared = {}, std::function<void()> project_observed = {},
                      image_drop::Timing timing = {});

  // Starts a new drop generation and drops the pending file and the transfer; the new generation
  // when a project root is known. A poisoned lock changes nothing.
  std::optional<std::uint64_t> clear();
  // The service's new Desktop state: a different project root starts a new generation.
  void observe_project(const json::Value& state);
  // Checks the dropped path and, when no other drop, page load or project came in between, keeps
  // it for the page and tells the page {x, y, token}. Runs on a thread of its own.
  static void publish(const std::shared_ptr<ImageDrops>& drops, const project_drop::Emit& emit,
                      std::uint64_t generation, const std::optional<std::string>& path, std::int32_t x,
                      std::int32_t y, Clock::time_point drop_time);
  // Answers one page request of the read-out. Any thread but the main thread: a begin reads the file.
  Result<json::Value> invoke(const json::Array& args);
  // Drops the pending file and the transfer whose deadlines have passed.
  void expire();

 private:
  struct State {
    std::uint64_t generation = 0;
    std::optional<std::string> root;
    std::optional<image_drop::Pending> pending;
    std::optional<image_drop::Transfer> transfer;
  };

  Result<json::Value> begin(const std::string& token);
  Result<json::Value> read(const std::string& id, std::uint64_t offset);
  // Starts the wait that ends whatever is due at `deadline`; false when no thread could be had.
  bool expire_at(Clock::time_point deadline);

  std::function<void()> cleared_;
  std::function<void()> project_observed_;
  image_drop::Timing timing_;
  Guarded<State> state_;
};

}  // namespace qm::shell
