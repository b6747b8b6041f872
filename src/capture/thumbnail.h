#pragma once
// Page thumbnails, component covers and project artboards of the admitted project's saved pages.
//
// The service asks with a page URL (and, for a cover, the component's source file). The request is
// admitted against the runtime admission three times: when it arrives (reader thread), on the main
// thread before the hidden reader opens, and when the answer is about to go out. The platform
// captures the page (qm/passive_page.h) and hands back JPEG bytes; a short thread checks them and
// answers with a JPEG data URL, unless the admitted runtime changed meanwhile.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/runtime.h"
#include "shell/context.h"
#include "support/callbacks.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::thumbnail {

inline constexpr std::string_view kUnavailable = "The selected Astro preview is unavailable.";
inline constexpr std::string_view kChoosePage = "Choose a page in the selected Astro preview.";
inline constexpr std::string_view kNotOwned = "The selected project does not own this Astro cover route.";
inline constexpr std::string_view kChooseSavedPage = "Choose a saved page in the selected Astro preview.";
inline constexpr std::string_view kChooseComponent = "Choose a component in the selected Astro project.";
inline constexpr std::string_view kInvalidSource = "Invalid Astro cover source.";
inline constexpr std::string_view kInvalidRoute = "Invalid Astro cover route.";
inline constexpr std::string_view kInvalidOrigin = "Invalid Astro cover origin.";
inline constexpr std::string_view kReaderUnavailable = "The native Astro cover reader is unavailable.";
inline constexpr std::string_view kChanged = "The selected Astro preview changed.";
inline constexpr std::string_view kCoverUnavailable = "The Astro cover was unavailable.";
inline constexpr std::string_view kNotJpeg = "The Astro cover was not a JPEG image.";
inline constexpr std::string_view kChooseWidth = "Choose desktop or mobile width.";

// Byte budgets of the JPEG: a page thumbnail or an artboard (128 KiB), a component cover (512 KiB).
inline constexpr std::size_t kThumbnailBudget = 131'072;
inline constexpr std::size_t kCoverBudget = 524'288;
// The two artboard widths: mobile and desktop.
inline constexpr std::uint32_t kMobileWidth = 390;
inline constexpr std::uint32_t kDesktopWidth = 1200;

// An admitted capture request.
struct Thumbnail {
  Runtime runtime;                    // the admitted primary that owns the page
  std::string route;                  // the parsed page URL's serialisation
  std::string origin;                 // its origin's ASCII serialisation
  std::uint64_t generation = 0;       // the admission generation at admission time
  std::optional<std::string> source;  // the component's source file; none for a thumbnail or artboard

  // Admits the request; the caller holds the admission lock.
  static Result<Thumbnail> make(const RuntimeAdmission& admission, std::string_view project_root,
                                std::string_view page_url, std::optional<std::string_view> source);
  // Whether the same primary is still admitted under the same generation (a poisoned lock: no).
  bool current(Guarded<RuntimeAdmission>& admission) const;
};

// A component source file that may be covered: an absolute ".astro" path inside the project root,
// at most 4096 bytes, without control characters or "..".
Result<std::string> source_file(std::string_view project_root, std::string_view text);

// What the platform is asked for.
struct Kind {
  enum class Picture : std::uint8_t { Thumbnail, Artboard } picture = Picture::Thumbnail;
  std::uint32_t width = 0;  // an artboard's
};

// The JPEG bytes as the reply's value: the data URL when they look like a JPEG (FF D8 FF ... FF D9).
Result<json::Value> jpeg_data_url(std::string_view bytes);

// The common body of the three entries (reader thread): admits, then hops to the main thread, where
// the platform captures; `reply` is called exactly once.
void capture(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets, Kind kind,
             std::string_view project_root, std::string_view page_url, std::optional<std::string_view> source,
             ValueCallback reply);

// The host-calls (reader thread), one handler each. False, with nothing answered, for an argument
// shape other than the call's own; otherwise `reply` is called exactly once. An artboard's third
// argument other than 390 or 1200 is answered kChooseWidth at once.
bool project_thumbnail(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply);
bool catalogue_thumbnail(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply);
bool project_artboard(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply);

}  // namespace qm::frame::thumbnail
