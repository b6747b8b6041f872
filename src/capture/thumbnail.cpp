/*
 * Admits a thumbnail, cover or artboard request against the runtime admission on the reader
 * thread, then posts to the main thread. There the request is admitted again and the platform
 * capture starts, with a heap `PendingRaster` as its context. `snapshot` takes that object back,
 * checks the byte count against the budget and, from a detached thread, turns the bytes into a
 * JPEG data URL. `ReplyWrapper` admits a third time before answering. The `JsonCompletionSlot`
 * lets only the first of the main-thread step and the posting-failure path call the reply.
 */
#include "capture/thumbnail.h"

#include <memory>
#include <utility>
#include <vector>

#include "capture/source_path.h"
#include "contract/unavailable.h"
#include "frame/surface.h"
#include "qm/passive_page.h"
#include "shell/app.h"
#include "support/base64.h"
#include "support/threads.h"
#include "support/utf8.h"

namespace qm::frame::thumbnail {
namespace {

// Where the front end's build puts the page scripts among the embedded assets.
constexpr std::string_view kCoverScript = "/page-scripts/cover.js";
constexpr std::string_view kPrepareScript = "/page-scripts/artboard-prepare.js";
constexpr std::string_view kStripScript = "/page-scripts/artboard-strip.js";

constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";

// The file name's extension: what follows its last dot, unless that dot begins the name.
std::string_view extension(std::string_view path) {
  // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
  // name. "/p/a.b.astro" gives "astro"; "/p/.astro" gives nothing.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The reply as the service gets it: passed on only while the same primary is admitted under the
// same generation.
struct ReplyWrapper {
  std::shared_ptr<Surface> surface;
  Runtime runtime;
  std::uint64_t generation = 0;
  ValueCallback reply;

  void operator()(Result<json::Value> result) const {
    // A temporary Thumbnail is built only to reuse `current`; only its runtime and generation are
    // read.
    const bool current = Thumbnail{runtime, {}, {}, generation, {}}.current(surface->runtime_admission());
    // A stale admission replaces whatever the capture produced, success or failure, with kChanged.
    reply(current ? std::move(result) : fail(std::string(kChanged)));
  }
};

// What the platform's capture carries back to `snapshot`.
struct PendingRaster {
  ReplyWrapper wrapper;
  // This is only the default; `capture_on_main` always sets the budget to match the request's
  // kind.
  std::size_t budget = kThumbnailBudget;
};

// The platform's answer (main thread): checked and answered from a short thread of its own.
void snapshot(void* context, const std::uint8_t* bytes, std::size_t count, const char* error) {
  // Takes back ownership of the object allocated in `capture_on_main`, so it is freed on return,
  // after the wrapper has been moved out.
  std::unique_ptr<PendingRaster> pending(static_cast<PendingRaster*>(context));
  // Stays the answer for null bytes, three bytes or fewer, or more bytes than the budget allows;
  // oversized output is refused, not truncated.
  Result<std::string> result = fail(std::string(kCoverUnavailable));
  if (error != nullptr) {
    // A platform error wins over any bytes that came with it.
    result = fail(utf8::lossy(error));
  } else if (bytes != nullptr && count > 3 && count <= pending->budget) {
    // The bytes are copied here, on the main thread, before the work leaves for another thread.
    result = std::string(reinterpret_cast<const char*>(bytes), count);
  }
  auto work = [wrapper = std::move(pending->wrapper), result = std::move(result)]() mutable {
    wrapper(result ? jpeg_data_url(*result) : Result<json::Value>(fail(std::move(result.error()))));
  };
  // The work is put behind a shared pointer so that the same object can run on the new thread or,
  // if none starts, right here.
  auto shared = std::make_shared<decltype(work)>(std::move(work));
  // Without a thread the answer is made here rather than lost.
  if (!start_detached([shared] { (*shared)(); })) (*shared)();
}

// The main-thread step: the second admission, then the platform's capture.
void capture_on_main(const std::shared_ptr<Surface>& surface, const Thumbnail& admitted, Kind kind,
                     std::span<const shell::Asset> assets, const JsonCompletionSlot& slot) {
  // An empty take means the reply has already been claimed, so no capture is started.
  auto taken = slot.take();
  if (!taken) return;
  // Refused here, the answer is written from the main thread.
  if (!admitted.current(surface->runtime_admission())) return (*taken)(fail(std::string(kChanged)));
  // Allocated here and freed by `snapshot`. A cover (with a source) gets the 512 KiB budget; a
  // thumbnail or artboard gets 128 KiB.
  auto* pending = new PendingRaster{{surface, admitted.runtime, admitted.generation, std::move(*taken)},
                                    admitted.source ? kCoverBudget : kThumbnailBudget};
  if (kind.picture == Kind::Picture::Artboard) {
    // These strings must stay alive while their c_str pointers are in use during the platform
    // call.
    const std::string prepare(shell::asset_text(assets, kPrepareScript));
    const std::string strip(shell::asset_text(assets, kStripScript));
    return qm_capture_project_artboard(admitted.route.c_str(), admitted.origin.c_str(), kind.width, prepare.c_str(),
                                       strip.c_str(), pending, snapshot);
  }
  const std::string script(shell::asset_text(assets, kCoverScript));
  // A plain thumbnail passes a null source; a cover passes its admitted .astro path.
  qm_capture_astro_thumbnail(admitted.route.c_str(), admitted.origin.c_str(),
                             admitted.source ? admitted.source->c_str() : nullptr, script.c_str(), pending, snapshot);
}

// True only for exactly `n` arguments, all of them strings.
bool strings(const json::Array& args, std::size_t n) {
  if (args.size() != n) return false;
  for (const auto& arg : args) {
    if (!arg.is_string()) return false;
  }
  return true;
}

// Callers check the argument shapes first, so every value given here is a string.
std::string_view text(const json::Value& value) { return value.get_string(); }

}  // namespace

Result<Thumbnail> Thumbnail::make(const RuntimeAdmission& admission, std::string_view project_root,
                                  std::string_view page_url, std::optional<std::string_view> source) {
  const auto url = runtime::loopback(page_url);
  // A URL fragment is refused, as is any URL that is not loopback or is over kMaxUrlBytes.
  if (!url || page_url.size() > kMaxUrlBytes || url->fragment) return fail(std::string(kChoosePage));
  const auto owner = admission.owner(*url);
  // The page's owner must be the current primary, and the named project root must equal the
  // owner's root exactly.
  if (!owner || !admission.primary() || *owner != *admission.primary() || owner->project_root != project_root) {
    return fail(std::string(kNotOwned));
  }
  Thumbnail admitted;
  admitted.runtime = *owner;
  admitted.generation = admission.generation();
  // A cover skips the site-document and query checks; only its source file is validated.
  if (source) {
    auto file = source_file(project_root, *source);
    if (!file) return fail(std::move(file.error()));
    admitted.source = std::move(*file);
  } else if (!owner->is_site_document(*url) || url->query) {
    return fail(std::string(kChooseSavedPage));
  }
  // The route and origin are later handed to the platform as C strings, where an embedded NUL
  // would cut them short.
  if (has_nul(url->href)) return fail(std::string(kInvalidRoute));
  admitted.route = url->href;
  admitted.origin = url::origin(*url);
  if (has_nul(admitted.origin)) return fail(std::string(kInvalidOrigin));
  return admitted;
}

bool Thumbnail::current(Guarded<RuntimeAdmission>& admission) const {
  return admission
      .with([&](const RuntimeAdmission& a) {
        // The lock returns no value when poisoned, and value_or turns that into not current.
        return a.primary() && *a.primary() == runtime && a.generation() == generation;
      })
      .value_or(false);
}

Result<std::string> source_file(std::string_view project_root, std::string_view text) {
  const std::string refused(kChooseComponent);
  if (text.size() > kMaxUrlBytes || utf8::has_control_character(text)) return fail(refused);
  // Example: with root "/proj", "/proj/src/Card.astro" passes. "/proj/../x.astro" fails on "..",
  // and "/other/Card.astro" fails as outside the root. The root itself would pass `inside` in its
  // non-strict form but has no .astro name.
  if (extension(text) != "astro" || !source_path::inside(project_root, text, false)) return fail(refused);
  if (has_nul(text)) return fail(std::string(kInvalidSource));
  return std::string(text);
}

Result<json::Value> jpeg_data_url(std::string_view bytes) {
  // Read as unsigned so the comparison with 0xff works where char is signed.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  // At least five bytes, so the three-byte start marker (FF D8 FF) and the two-byte end marker (FF
  // D9) never overlap. With four bytes, index 2 would be shared by both checks.
  if (n < 5 || at(0) != 0xff || at(1) != 0xd8 || at(2) != 0xff || at(n - 2) != 0xff || at(n - 1) != 0xd9) {
    return fail(std::string(kNotJpeg));
  }
  return json::Value(json::String(std::string(kDataUrlPrefix) + base64::encode(bytes)));
}

void capture(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets, Kind kind,
             std::string_view project_root, std::string_view page_url, std::optional<std::string_view> source,
             ValueCallback reply) {
  // Answers here are written at once, on the reader thread.
  auto admitted = surface->runtime_admission().with([&](const RuntimeAdmission& admission) {
    return Thumbnail::make(admission, project_root, page_url, source);
  });
  if (!admitted) return reply(fail(std::string(kUnavailable)));
  if (!*admitted) return reply(fail(std::move(admitted->error())));
  // The slot holds the reply, so the posted step and the posting-failure path below cannot both
  // answer.
  const JsonCompletionSlot slot(std::move(reply));
  const bool posted = shell::App::post([surface, assets, kind, thumbnail = std::move(**admitted), slot] {
    capture_on_main(surface, thumbnail, kind, assets, slot);
  });
  // If nothing could be posted, the reply is answered from the reader thread.
  if (!posted) slot.complete(fail(std::string(kReaderUnavailable)));
}

bool project_thumbnail(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply) {
  if (!strings(args, 2)) return false;
  // The comma expression answers through the reply and still reports the call as handled.
  if (!surface) return reply(fail(std::string(contract::kFeatureUnavailable))), true;
  surface->capture_project_thumbnail(text(args[0]), text(args[1]), std::move(reply));
  return true;
}

bool catalogue_thumbnail(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply) {
  if (!strings(args, 3)) return false;
  if (!surface) return reply(fail(std::string(contract::kFeatureUnavailable))), true;
  surface->capture_catalogue_thumbnail(text(args[0]), text(args[1]), text(args[2]), std::move(reply));
  return true;
}

bool project_artboard(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply) {
  if (args.size() != 3 || !args[0].is_string() || !args[1].is_string()) return false;
  // Only a whole number written without sign, fraction or exponent counts as a width.
  const json::Value& width = args[2];
  // Negative integers and non-integer numbers are not whole. Example: 390 passes, while -390 and
  // 390.5 are refused.
  const bool whole = width.is_uint64() || (width.is_int64() && width.get_int64() >= 0);
  const std::uint64_t value = !whole ? 0 : width.is_uint64() ? width.get_uint64() : std::uint64_t(width.get_int64());
  // The width is checked before the surface, so a bad width gets kChooseWidth even without a
  // surface.
  if (!whole || (value != kMobileWidth && value != kDesktopWidth)) return reply(fail(std::string(kChooseWidth))), true;
  if (!surface) return reply(fail(std::string(contract::kFeatureUnavailable))), true;
  // The value is 390 or 1200 here, so it fits in 32 bits.
  surface->capture_project_artboard(text(args[0]), text(args[1]), static_cast<std::uint32_t>(value), std::move(reply));
  return true;
}

}  // namespace qm::frame::thumbnail

namespace qm::frame {

void Surface::capture_project_thumbnail(std::string_view project_root, std::string_view page_url, ValueCallback reply) {
  // A default Kind is a thumbnail with width 0, and no source is given.
  thumbnail::capture(shared_from_this(), app_->context().assets, {}, project_root, page_url, std::nullopt, std::move(reply));
}

void Surface::capture_catalogue_thumbnail(std::string_view project_root, std::string_view page_url,
                                          std::string_view source, ValueCallback reply) {
  // A catalogue thumbnail is a cover: the source file is passed on and selects the larger budget.
  thumbnail::capture(shared_from_this(), app_->context().assets, {}, project_root, page_url, source, std::move(reply));
}

void Surface::capture_project_artboard(std::string_view project_root, std::string_view page_url, std::uint32_t width,
                                       ValueCallback reply) {
  // The Kind carries the artboard picture and its width, which the platform capture receives.
  thumbnail::capture(shared_from_this(), app_->context().assets, {thumbnail::Kind::Picture::Artboard, width},
                     project_root, page_url, std::nullopt, std::move(reply));
}

}  // namespace qm::frame
