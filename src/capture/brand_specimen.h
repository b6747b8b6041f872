#pragma once
// Brand specimens: a picture of one sample of a local brand package in one theme and one width.
//
// The brand package is a page that a loopback server of its own delivers under a per-package token
// and proves with a response header; it marks each sample with a wrapper element. The request is
// admitted against the admitted project when it arrives (reader thread), on the main thread before
// the hidden reader opens, and on a worker thread before the answer goes out. The platform
// (qm/appearance.h) themes the page, measures the sample and snapshots it as a PNG; both are
// checked against the request on the main thread and answered from the worker thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "frame/runtime.h"
#include "shell/context.h"
#include "support/callbacks.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::frame {
class Surface;
}

namespace qm::frame::brand_specimen {

inline constexpr std::string_view kChanged = "The selected Brand Guide changed. Reopen it and refresh visuals.";
inline constexpr std::string_view kChoosePackage = "Choose the exact native package for the selected Brand Guide.";
inline constexpr std::string_view kUnreachable = "The local Brand specimen reader is unavailable.";
inline constexpr std::string_view kUnbounded = "The native Brand specimen did not return a bounded image.";

// The two widths a specimen is taken at: mobile and desktop.
inline constexpr std::uint16_t kMobileWidth = 390;
inline constexpr std::uint16_t kDesktopWidth = 1440;
// The smallest PNG that holds a signature and a header chunk, and the largest answered (192 KiB).
inline constexpr std::size_t kMinPngBytes = 33;
inline constexpr std::size_t kMaxPngBytes = 196'608;
// The observation's JSON text at most (bytes), a measured value at most (bytes), the tag at most.
inline constexpr std::size_t kMaxObservationBytes = 2048;
inline constexpr std::size_t kMaxMeasurementBytes = 128;
inline constexpr std::size_t kMaxTagBytes = 31;

enum class Mode : bool { Light = false, Dark = true };
std::string_view mode_word(Mode mode);

// The request: an object with exactly these seven keys or an array of them in this order.
struct Request {
  std::string root;
  std::string origin;
  std::string token;
  std::string proof;
  std::string sample_id;
  Mode mode = Mode::Light;
  std::uint16_t width = 0;

  static std::optional<Request> read(const json::Value& value);
};

// "sample-" and the canonical decimal form of a number below 32: its number, else none.
std::optional<std::uint8_t> owned_sample_id(std::string_view text);

// A lower-case version-4 UUID ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").
bool uuid_v4(std::string_view text);

// An admitted request.
struct Scope {
  std::string root;
  std::string page;    // the package page: the origin resolved with "<token>/index.html"
  std::string origin;
  std::string proof;
  std::uint64_t generation = 0;
  std::uint16_t width = 0;
  Mode mode = Mode::Light;
  std::uint8_t sample = 0;

  // The caller holds the admission lock.
  static Result<Scope> admit(const Request& request, const RuntimeAdmission& admission);
  // Whether the same project is admitted under the same generation (a poisoned lock: no).
  bool current(Guarded<RuntimeAdmission>& admission) const;
};

// What the page script measured.
struct Observation {
  std::string sample_id;
  Mode mode = Mode::Light;
  bool prefers_dark = false;
  std::string tag;
  std::uint16_t width = 0;
  double root_font_size = 0;
  std::map<std::string, std::string> measurements;

  // Reads the JSON text (one value, unknown keys refused).
  static std::optional<Observation> read(std::string_view text);
  bool valid(const Scope& scope) const;
};

// The platform's PNG and observation checked against the scope: the observation, else kUnbounded.
Result<Observation> check(const Scope& scope, std::string_view png, std::string_view observation);
// The reply: the observation's fields and the PNG as a data URL, keys in sorted order.
json::Value reply_value(const Observation& observation, std::string_view png);

// The request (reader thread): admitted, then captured on the main thread; `reply` is called
// exactly once.
void capture(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets, const json::Value& request,
             ValueCallback reply);

// The platform's answer (main thread), given the context `capture` handed over.
void received(void* context, const std::uint8_t* png, std::size_t count, const char* observation, const char* error);

// "native:brand-specimen" (the request), its shape already checked.
void brand_specimen(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply);

}  // namespace qm::frame::brand_specimen
