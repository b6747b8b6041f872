/*
 * Admits, runs and answers a brand specimen capture. `capture` reads the Request and admits it
 * into a Scope under the admission lock on the calling thread, then posts `on_main`. `on_main`
 * re-checks the Scope and hands a heap Capture to the platform together with `received`.
 * `received` checks the PNG and the observation against the Scope. A detached thread, or the
 * calling thread when no thread starts, then checks the Scope once more and gives the reply. The
 * JsonCompletionSlot and the Capture carry the one reply through these hops, and the Scope's root
 * and generation decide at each hop whether the request still holds.
 */
#include "capture/brand_specimen.h"

#include <array>
#include <charconv>
#include <cmath>

#include "capture/source_path.h"
#include "contract/unavailable.h"
#include "frame/surface.h"
#include "qm/appearance.h"
#include "shell/app.h"
#include "support/base64.h"
#include "support/struct_reader.h"
#include "support/threads.h"
#include "support/url.h"
#include "support/utf8.h"
#include "support/wire.h"

namespace qm::frame::brand_specimen {
namespace {

// Where the front end's build puts the specimen script among the embedded assets.
constexpr std::string_view kProgram = "/page-scripts/brand-specimen.js";
constexpr std::string_view kSamplePrefix = "sample-";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// The three computed values measured on the sample, in key order.
constexpr std::array<std::string_view, 3> kMeasured{"background-color", "border-top-left-radius", "color"};
// A root font size outside this range (CSS pixels) is no measurement of a real page.
constexpr double kMinRootFontSize = 1;
constexpr double kMaxRootFontSize = 512;

// Members in the order the array form must give them; the reader's slots come back in this order,
// so slot 0 is root and slot 6 is width.
constexpr std::array<struct_reader::Member, 7> kRequestMembers{
    {{"root"}, {"origin"}, {"token"}, {"proof"}, {"sampleId"}, {"mode"}, {"width"}}};
// Slot order here fixes the indexes used in Observation::read: 0 is sampleId and 6 is
// measurements.
constexpr std::array<struct_reader::Member, 7> kObservationMembers{
    {{"sampleId"}, {"mode"}, {"prefersDark"}, {"tag"}, {"width"}, {"rootFontSize"}, {"measurements"}}};

// A missing member, or any word other than "light" or "dark", gives none, so the caller refuses
// the whole request or observation.
std::optional<Mode> read_mode(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const auto name = wire::enum_name(*value);
  if (name == "light") return Mode::Light;
  if (name == "dark") return Mode::Dark;
  return std::nullopt;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A lower-case element name: a leading letter, then letters, digits or hyphens, at most
// kMaxTagBytes bytes; "h1" and "my-card" pass, "1a" and "Div" fail.
bool tag_name(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagBytes || !(tag[0] >= 'a' && tag[0] <= 'z')) return false;
  for (const char c : tag) {
    if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

// Checks the eight-byte PNG signature and that the first chunk's type, after its four-byte length
// at offset 8, is IHDR; 16 bytes is the least that holds both.
bool png_signature(std::string_view png) {
  static constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
  return png.size() >= 16 && png.starts_with(kSignature) && png.substr(12, 4) == "IHDR";
}

// What travels through the platform's capture: the scope and the reply until it is given.
struct Capture {
  Scope scope;
  std::shared_ptr<Surface> surface;
  // Given once, from the work built in received.
  ValueCallback reply;
};

// Runs on the main thread. take() empties the shared slot, so a reply already given elsewhere is
// not given twice and this pass stops.
void on_main(const std::shared_ptr<Surface>& surface, const Scope& scope, const std::string& program,
             const JsonCompletionSlot& slot) {
  auto reply = slot.take();
  if (!reply) return;
  // Refused here, the answer is written from the main thread.
  if (!scope.current(surface->runtime_admission())) return (*reply)(fail(std::string(kChanged)));
  // Ownership of the Capture passes to the platform as the context; received takes it back into a
  // shared_ptr.
  auto* capture = new Capture{scope, surface, std::move(*reply)};
  qm_capture_brand_specimen(scope.page.c_str(), scope.origin.c_str(), scope.proof.c_str(), scope.sample,
                            scope.mode == Mode::Dark, scope.width, program.c_str(), capture, received);
}

}  // namespace

std::string_view mode_word(Mode mode) { return mode == Mode::Dark ? "dark" : "light"; }

// Every member must be present with the right type. Width may be any 16-bit number here and is
// narrowed to the two specimen widths in Scope::admit.
std::optional<Request> Request::read(const json::Value& value) {
  const auto slots = struct_reader::read(value, kRequestMembers);
  if (!slots) return std::nullopt;
  auto root = wire::string((*slots)[0]);
  auto origin = wire::string((*slots)[1]);
  auto token = wire::string((*slots)[2]);
  auto proof = wire::string((*slots)[3]);
  auto sample = wire::string((*slots)[4]);
  const auto mode = read_mode((*slots)[5]);
  const auto width = wire::unsigned_int<std::uint16_t>((*slots)[6]);
  if (!root || !origin || !token || !proof || !sample || !mode || !width) return std::nullopt;
  return Request{std::move(*root), std::move(*origin), std::move(*token), std::move(*proof), std::move(*sample),
                 *mode, *width};
}

// Accepts one or two digits after the prefix. "sample-3" gives 3. "sample-03" fails the round
// trip, and "sample-" and "sample-100" fail the length test. A number not below QM_BRAND_SAMPLES
// is refused.
std::optional<std::uint8_t> owned_sample_id(std::string_view text) {
  if (text.size() < kSamplePrefix.size() + 1 || text.size() > kSamplePrefix.size() + 2 ||
      !text.starts_with(kSamplePrefix)) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(kSamplePrefix.size());
  std::uint8_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Written back in decimal, the number must give the same text: no sign, no leading zero.
  if (error != std::errc{} || end != digits.data() + digits.size() || std::to_string(number) != digits) {
    return std::nullopt;
  }
  if (number >= QM_BRAND_SAMPLES) return std::nullopt;
  return number;
}

// Positions 8, 13, 18 and 23 must be hyphens and all others lower-case hex; position 14 is the
// version digit and 19 the variant digit, so upper-case hex fails.
bool uuid_v4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

// Every check on the request's own fields gives kChoosePackage; only a different admitted root
// gives kChanged.
Result<Scope> Scope::admit(const Request& request, const RuntimeAdmission& admission) {
  if (!admission.root() || *admission.root() != request.root) return fail(std::string(kChanged));
  const std::string refused(kChoosePackage);
  const auto origin = runtime::loopback(request.origin);
  // The origin must parse as loopback, serialise back to exactly the same text, and have no owner
  // in the admission.
  if (!origin || url::origin(*origin) != request.origin || admission.owner(*origin)) return fail(refused);
  // Token and proof must both be UUIDs and must differ.
  if (!uuid_v4(request.token) || !uuid_v4(request.proof) || request.token == request.proof) return fail(refused);
  if (request.width != kMobileWidth && request.width != kDesktopWidth) return fail(refused);
  // The token is a UUID, so resolving it against a bare origin is appending it as the first segment.
  const auto page = url::parse(request.origin + "/" + request.token + "/index.html");
  if (!page) return fail(refused);
  const auto sample = owned_sample_id(request.sample_id);
  if (!sample) return fail(refused);
  // These strings go to the platform as C strings, where an embedded NUL would cut them short.
  if (has_nul(page->href) || has_nul(request.origin) || has_nul(request.proof)) return fail(refused);
  // The generation is recorded so later hops can tell whether the admission moved on.
  return Scope{request.root, page->href, request.origin, request.proof, admission.generation(), request.width,
               request.mode, *sample};
}

// A poisoned lock makes with() give none, which counts as not current.
bool Scope::current(Guarded<RuntimeAdmission>& admission) const {
  return admission
      .with([&](const RuntimeAdmission& a) { return a.root() && *a.root() == root && a.generation() == generation; })
      .value_or(false);
}

// Every value under measurements must be a string; which keys and how many are left to valid().
std::optional<Observation> Observation::read(std::string_view text) {
  const auto value = json::read(text);
  if (!value) return std::nullopt;
  const auto slots = struct_reader::read(*value, kObservationMembers);
  if (!slots) return std::nullopt;
  auto sample = wire::string((*slots)[0]);
  const auto mode = read_mode((*slots)[1]);
  const auto prefers_dark = wire::boolean((*slots)[2]);
  auto tag = wire::string((*slots)[3]);
  const auto width = wire::unsigned_int<std::uint16_t>((*slots)[4]);
  const auto font_size = wire::number((*slots)[5]);
  const json::Value* measured = (*slots)[6];
  if (!sample || !mode || !prefers_dark || !tag || !width || !font_size || !measured || !measured->is_object()) {
    return std::nullopt;
  }
  Observation observation{std::move(*sample), *mode, *prefers_dark, std::move(*tag), *width, *font_size, {}};
  for (const auto& [key, entry] : measured->get_object()) {
    if (!entry.is_string()) return std::nullopt;
    observation.measurements.emplace(std::string(key), std::string(entry.get_string()));
  }
  return observation;
}

// Compares the observation with what was asked: same sample, mode and width, and prefers_dark true
// exactly when the mode is dark.
bool Observation::valid(const Scope& scope) const {
  const auto sample = owned_sample_id(sample_id);
  if (!sample || *sample != scope.sample || mode != scope.mode || prefers_dark != (scope.mode == Mode::Dark)) {
    return false;
  }
  if (!tag_name(tag) || width != scope.width) return false;
  if (!std::isfinite(root_font_size) || root_font_size < kMinRootFontSize || root_font_size > kMaxRootFontSize) {
    return false;
  }
  // Exactly three entries, with each of the three keys found, means no other key is present. Each
  // value must be non-empty, at most kMaxMeasurementBytes, and free of control characters.
  if (measurements.size() != kMeasured.size()) return false;
  for (const std::string_view key : kMeasured) {
    const auto found = measurements.find(std::string(key));
    if (found == measurements.end() || found->second.empty() || found->second.size() > kMaxMeasurementBytes ||
        utf8::has_control_character(found->second)) {
      return false;
    }
  }
  return true;
}

// Sizes are tested before any parsing, so an oversized observation is never read; every failure
// here gives kUnbounded.
Result<Observation> check(const Scope& scope, std::string_view png, std::string_view observation) {
  const std::string refused(kUnbounded);
  if (png.size() < kMinPngBytes || png.size() > kMaxPngBytes || observation.size() > kMaxObservationBytes) {
    return fail(refused);
  }
  auto read = Observation::read(observation);
  if (!read || !read->valid(scope) || !png_signature(png)) return fail(refused);
  return std::move(*read);
}

// The PNG travels as a base64 data URL under "image", and width is widened to uint64_t for the
// JSON number.
json::Value reply_value(const Observation& observation, std::string_view png) {
  json::Object measurements;
  for (const auto& [key, value] : observation.measurements) measurements[key] = value;
  // Inserted in sorted key order, which is how the reply is written.
  json::Object out;
  out["image"] = std::string(kDataUrlPrefix) + base64::encode(png);
  out["measurements"] = std::move(measurements);
  out["mode"] = mode_word(observation.mode);
  out["prefersDark"] = observation.prefers_dark;
  out["rootFontSize"] = observation.root_font_size;
  out["sampleId"] = observation.sample_id;
  out["tag"] = observation.tag;
  out["width"] = std::uint64_t{observation.width};
  return out;
}

// A poisoned admission lock gives kChanged, an unreadable request gives kChoosePackage, and an
// admission failure gives its own text, all before anything is posted.
void capture(const std::shared_ptr<Surface>& surface, std::span<const shell::Asset> assets, const json::Value& request,
             ValueCallback reply) {
  // Answers here are written at once, on the reader thread.
  auto admitted = surface->runtime_admission().with([&](const RuntimeAdmission& admission) -> Result<Scope> {
    const auto read = Request::read(request);
    if (!read) return fail(std::string(kChoosePackage));
    return Scope::admit(*read, admission);
  });
  if (!admitted) return reply(fail(std::string(kChanged)));
  if (!*admitted) return reply(fail(std::move(admitted->error())));
  // Copies of the slot go into the posted task; if posting fails, the reply is completed here with
  // kUnreachable instead.
  const JsonCompletionSlot slot(std::move(reply));
  const bool posted =
      shell::App::post([surface, scope = std::move(**admitted), program = std::string(shell::asset_text(assets, kProgram)),
                        slot] { on_main(surface, scope, program, slot); });
  if (!posted) slot.complete(fail(std::string(kUnreachable)));
}

void received(void* context, const std::uint8_t* png, std::size_t count, const char* observation, const char* error) {
  // Takes back the Capture handed over in on_main, shared so the work below can hold it after this
  // returns.
  std::shared_ptr<Capture> capture(static_cast<Capture*>(context));
  // Starts as kUnbounded, which stays the answer when neither an error nor both results arrive.
  Result<Observation> checked = fail(std::string(kUnbounded));
  std::string bytes;
  if (error != nullptr) {
    checked = fail(utf8::lossy(error));
  } else if (png != nullptr && observation != nullptr) {
    // The PNG bytes are copied into an owned string that moves into the work.
    bytes.assign(reinterpret_cast<const char*>(png), count);
    checked = check(capture->scope, bytes, observation);
  }
  // The Scope is checked once more off the main thread, so an admission that changed after the
  // capture answers kChanged instead of the image.
  auto work = [capture, checked = std::move(checked), bytes = std::move(bytes)]() mutable {
    if (!capture->scope.current(capture->surface->runtime_admission())) {
      return capture->reply(fail(std::string(kChanged)));
    }
    capture->reply(checked ? Result<json::Value>(reply_value(*checked, bytes)) : fail(std::move(checked.error())));
  };
  // Held through a shared_ptr so the thread's callable copies only the pointer, and the same work
  // can still run here.
  auto shared = std::make_shared<decltype(work)>(std::move(work));
  // Without a thread the answer is made here rather than lost.
  if (!start_detached([shared] { (*shared)(); })) (*shared)();
}

// A missing surface answers the feature-unavailable text; args[0] is the request.
void brand_specimen(const std::shared_ptr<Surface>& surface, const json::Array& args, ValueCallback reply) {
  if (!surface) return reply(fail(std::string(contract::kFeatureUnavailable)));
  surface->capture_brand_specimen(args[0], std::move(reply));
}

}  // namespace qm::frame::brand_specimen

namespace qm::frame {

// Passes the app's embedded assets so capture can find the specimen script.
void Surface::capture_brand_specimen(const json::Value& request, ValueCallback reply) {
  brand_specimen::capture(shared_from_this(), app_->context().assets, request, std::move(reply));
}

}  // namespace qm::frame
