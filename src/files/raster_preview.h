#pragma once
// Raster previews of uploaded images: the host-call "native:prepare-raster-preview". The service
// uploads a PNG, JPEG, WebP or SVG file of up to 8 MiB in chunks (begin, append, finish, cancel);
// at finish the bytes are checked against their declared type and handed, as a data URL, to the
// native raster preview, where the fixed preview script crops the image, scales it to at most 1200
// pixels on its longer side and encodes it small. The answer to finish is that preview. One upload
// or preview exists at a time; every host-call gets exactly one answer, written by the reply
// callback from a thread of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "files/transfer.h"
#include "support/callbacks.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::media {

inline constexpr std::string_view kInvalidImage = "Choose a valid PNG, JPEG or WebP image and try again.";
inline constexpr std::string_view kInterrupted = "The image preview was interrupted. Choose the image again.";
inline constexpr std::string_view kBusy = "Wait for the current image preview to finish.";

// Bytes of an upload: the smallest file worth looking at, the largest raster (8 MiB), the largest
// SVG (256 KiB).
inline constexpr std::uint64_t kMinSize = 12;
inline constexpr std::uint64_t kMaxSize = 8'388'608;
inline constexpr std::uint64_t kMaxSvgSize = 262'144;
// A crop's right and bottom edge at most: the largest side the preview script decodes.
inline constexpr std::uint32_t kMaxCropEdge = 8192;
// From begin to finish at most; never extended.
inline constexpr std::chrono::seconds kUploadLimit{15};

using Clock = std::chrono::steady_clock;

enum class Mime { Png, Jpeg, Webp, Svg };
// "image/png", "image/jpeg", "image/webp", "image/svg+xml".
std::string_view mime_text(Mime mime);

// Pixels of the original image.
struct Crop {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// The one argument of the host-call, tagged by "kind": the object form (no key beyond the kind's
// own) or the array form [kind, fields...] in declaration order.
struct Request {
  struct Begin {
    Mime mime;
    std::uint64_t size;
    std::optional<Crop> crop;  // null or absent: the whole image
  };
  using Append = files::Append;
  using Finish = files::Finish;
  using Cancel = files::Cancel;
  std::variant<Begin, Append, Finish, Cancel> step;

  static std::optional<Request> read(const json::Value& value);
};

// Whether a begin's size and crop may start an upload.
bool valid_begin(const Request::Begin& begin);
// Whether the file's bytes begin (an SVG: and end) as its declared type demands.
bool matches(Mime mime, std::string_view bytes);

struct Upload {
  std::string id;
  std::string bytes;  // received so far; reserved for the declared size at begin
  Clock::time_point deadline;
  std::uint64_t size = 0;
  std::optional<Crop> crop;
  Mime mime = Mime::Png;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct State {
  std::optional<Upload> upload;
  // From a good finish until the preview's completion has been handled.
  struct Pending {
    std::string id;
    CancelFlag cancel;
  };
  std::optional<Pending> pending;

  // The live upload with this id; an upload past its deadline is dropped first.
  Result<Upload*> current(std::string_view id, Clock::time_point now);
};

class RasterPreview : public std::enable_shared_from_this<RasterPreview> {
 public:
  // `script` is the preview script's text; `now` reads the monotonic clock (tests give their own).
  explicit RasterPreview(std::string script, std::function<Clock::time_point()> now = [] { return Clock::now(); });

  // One host-call: `arguments` must hold exactly one request. `reply` is called exactly once: before
  // this returns, except for a finish that started a preview, which is answered by its completion.
  void dispatch(const json::Array& arguments, ValueCallback reply);

  // What the native preview carries for one finish; taken back by `complete`.
  struct PendingPreview {
    std::weak_ptr<RasterPreview> owner;
    std::string id;
    CancelFlag cancel;
    ValueCallback reply;
  };

 private:
  friend void complete(void* context, const char* result);

  Result<json::Value> begin(State& state, const Request::Begin& step, Clock::time_point now);
  Result<json::Value> append(State& state, const Request::Append& step, Clock::time_point now);
  // The checked upload, taken out of the state; its preview recorded as pending.
  Result<Upload> finish(State& state, const Request::Finish& step, Clock::time_point now, const CancelFlag& cancel);
  // The pending preview's flag when it has this id and was not cancelled before.
  bool cancel(State& state, const Request::Cancel& step);
  void start_preview(Upload upload, CancelFlag cancel, ValueCallback reply);

  std::string script_;
  std::function<Clock::time_point()> now_;
  Guarded<State> state_;
};

// The callbacks handed to the native preview (main thread): whether the preview is still wanted,
// and its end, which answers the finish call and takes `context` back.
bool preview_current(void* context);
void complete(void* context, const char* result);

}  // namespace qm::media
