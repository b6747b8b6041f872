/*
 * Serves the raster preview host-call through one guarded State with two slots: the upload being
 * received and the preview already handed to the native side. dispatch reads one request and,
 * under the lock, runs begin, append, finish or cancel against those slots. Begin fills the upload
 * slot with a random id and a deadline, append grows its bytes chunk by chunk, and finish moves
 * the checked upload out and records it as pending under the same id with a fresh cancel flag.
 * After the lock is released, start_preview hands a heap PendingPreview to the native side, and
 * complete takes it back, clears the pending slot and answers.
 */
#include "files/raster_preview.h"

#include <array>
#include <exception>
#include <utility>

#include "files/transfer.h"
#include "qm/raster_preview.h"
#include "support/base64.h"
#include "support/token.h"
#include "support/wire.h"

namespace qm::media {
namespace {

template <std::size_t N> using Names = std::array<std::string_view, N>;

Result<json::Value> refuse(std::string_view sentence) { return fail(std::string(sentence)); }

std::optional<Mime> read_mime(const json::Value* v) {
  const auto text = wire::string(v);
  if (!text) return std::nullopt;
  // The text must equal one of the four mime_text spellings exactly, so "image/PNG" or "image/svg"
  // reads as none.
  for (const Mime mime : {Mime::Png, Mime::Jpeg, Mime::Webp, Mime::Svg}) {
    if (*text == mime_text(mime)) return mime;
  }
  return std::nullopt;
}

std::optional<Crop> read_crop(const json::Value& v) {
  const auto m = wire::structure(v, Names<4>{"left", "top", "width", "height"});
  if (!m) return std::nullopt;
  const auto left = wire::unsigned_int<std::uint16_t>((*m)[0]);
  const auto top = wire::unsigned_int<std::uint16_t>((*m)[1]);
  const auto width = wire::unsigned_int<std::uint16_t>((*m)[2]);
  const auto height = wire::unsigned_int<std::uint16_t>((*m)[3]);
  if (!left || !top || !width || !height) return std::nullopt;
  return Crop{*left, *top, *width, *height};
}

std::optional<Request> read_begin(const json::Value& v) {
  // The crop may be left off the array form's end.
  const auto m = wire::variant(v, Names<3>{"mime", "size", "crop"}, 2);
  if (!m) return std::nullopt;
  const auto mime = read_mime((*m)[0]);
  const auto size = wire::uint64((*m)[1]);
  // The outer optional tells a well-read field from a bad one; the inner optional is the crop
  // itself, empty for the whole image.
  const auto crop = wire::nullable<Crop>((*m)[2], [](const json::Value* c) { return read_crop(*c); });
  if (!mime || !size || !crop) return std::nullopt;
  return Request{Request::Begin{*mime, *size, *crop}};
}

// The preview script's answer, as the service gets it.
std::optional<json::Value> read_preview(std::string_view text) {
  const auto value = json::read(text);
  if (!value) return std::nullopt;
  const auto m = wire::structure(*value, Names<3>{"src", "width", "height"});
  if (!m) return std::nullopt;
  auto src = wire::string((*m)[0]);
  const auto width = wire::int64((*m)[1]);
  const auto height = wire::int64((*m)[2]);
  if (!src || !width || !height) return std::nullopt;
  // A fresh object is built from the three read values, so any other key in the script's answer is
  // dropped.
  return json::Value(json::Object{{"src", json::String(*src)}, {"width", *width}, {"height", *height}});
}

}  // namespace

std::string_view mime_text(Mime mime) {
  switch (mime) {
    case Mime::Png: return "image/png";
    case Mime::Jpeg: return "image/jpeg";
    case Mime::Webp: return "image/webp";
    case Mime::Svg: return "image/svg+xml";
  }
  // Reached only for a value outside the enum; the empty text matches no mime spelling.
  return {};
}

std::optional<Request> Request::read(const json::Value& value) {
  const auto kind = wire::tag(value);
  if (!kind) return std::nullopt;
  if (*kind == "begin") return read_begin(value);
  // Every kind but "begin" goes to the shared reader, and the visit rewraps its Append, Finish or
  // Cancel as this Request's own variant.
  auto step = files::read_step(value);
  if (!step) return std::nullopt;
  return std::visit([](auto&& s) { return Request{std::move(s)}; }, std::move(*step));
}

bool valid_begin(const Request::Begin& begin) {
  // The limit follows the type: a 300,000-byte SVG is over kMaxSvgSize (262,144) and refused,
  // while a PNG of the same size passes.
  const std::uint64_t most = begin.mime == Mime::Svg ? kMaxSvgSize : kMaxSize;
  if (begin.size < kMinSize || begin.size > most) return false;
  if (!begin.crop) return true;
  const Crop& c = *begin.crop;
  // The script cannot crop a picture that has no pixels of its own.
  if (begin.mime == Mime::Svg || c.width == 0 || c.height == 0) return false;
  // The edges are summed in 32 bits: left 8000 plus width 200 gives 8200, over kMaxCropEdge and
  // refused, while width 192 reaches exactly 8192 and passes.
  return std::uint32_t{c.left} + c.width <= kMaxCropEdge && std::uint32_t{c.top} + c.height <= kMaxCropEdge;
}

bool matches(Mime mime, std::string_view bytes) {
  switch (mime) {
    case Mime::Png: return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
    case Mime::Jpeg: return bytes.starts_with("\xFF\xD8\xFF");
    case Mime::Webp: return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
    // Nothing may come before "<svg " or after "</svg>", so a leading XML declaration or a
    // trailing newline fails the check.
    case Mime::Svg: return bytes.size() >= 6 && bytes.starts_with("<svg ") && bytes.ends_with("</svg>");
  }
  return false;
}

Result<Upload*> State::current(std::string_view id, Clock::time_point now) {
  // A wrong id leaves the live upload untouched; only an expired one is dropped, and a deadline
  // equal to now already counts as expired.
  if (!upload || upload->id != id) return fail(std::string(kInterrupted));
  if (now >= upload->deadline) {
    upload.reset();
    return fail(std::string(kInterrupted));
  }
  return &*upload;
}

RasterPreview::RasterPreview(std::string script, std::function<Clock::time_point()> now)
    : script_(std::move(script)), now_(std::move(now)) {}

void RasterPreview::dispatch(const json::Array& arguments, ValueCallback reply) {
  std::optional<Request> request;
  // Zero arguments or more than one leave the request empty, which is refused like a malformed
  // one.
  if (arguments.size() == 1) request = Request::read(arguments[0]);
  if (!request) return reply(refuse(kInvalidImage));

  // Only a finish goes on after the lock is released: with the checked upload and its flag.
  std::optional<Upload> finished;
  // Made for every call, but only a finish keeps it: as the pending preview's flag and the one
  // start_preview passes on.
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  bool stop_native = false;
  std::optional<Result<json::Value>> answer;
  try {
    const auto ran = state_.with([&](State& state) {
      const Clock::time_point now = now_();
      std::visit(
          [&](const auto& step) {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, Request::Begin>) {
              answer = begin(state, step, now);
            } else if constexpr (std::is_same_v<Step, Request::Append>) {
              answer = append(state, step, now);
            } else if constexpr (std::is_same_v<Step, Request::Finish>) {
              auto taken = finish(state, step, now, flag);
              // Each branch sets exactly one of answer and finished, which is why the code after
              // the lock may dereference answer when finished is empty.
              if (taken) finished = std::move(*taken);
              else answer = fail(std::move(taken.error()));
            } else {
              stop_native = cancel(state, step);
              answer = json::Value(nullptr);
            }
          },
          request->step);
    });
    // A lock that an earlier failure left poisoned: nothing in the state can be trusted.
    if (!ran) return reply(refuse(kInterrupted));
  } catch (const std::exception&) {
    // Out of memory for the upload's buffer, most likely; the lock stays poisoned from here on.
    return reply(refuse(kInterrupted));
  }
  // The native stop is asked outside the lock, with the id read from the request itself.
  if (stop_native) qm_cancel_raster(std::get<Request::Cancel>(request->step).id.c_str());
  // The reply moves on with the upload; complete answers it later, so nothing here replies.
  if (finished) return start_preview(std::move(*finished), std::move(flag), std::move(reply));
  reply(std::move(*answer));
}

Result<json::Value> RasterPreview::begin(State& state, const Request::Begin& step, Clock::time_point now) {
  // An expired upload does not hold the place.
  if (state.upload && now >= state.upload->deadline) state.upload.reset();
  // A running preview also blocks a new begin, until complete clears the pending slot.
  if (state.upload || state.pending) return refuse(kBusy);
  if (!valid_begin(step)) return refuse(kInvalidImage);
  // The size is known to be within the limits here, so reserving it allocates at most 8 MiB.
  Upload upload{qm::token::random_hex(), {}, now + kUploadLimit, step.size, step.crop, step.mime};
  upload.bytes.reserve(step.size);
  json::Value answer(json::Object{{"id", json::String(upload.id)}});
  state.upload = std::move(upload);
  return answer;
}

Result<json::Value> RasterPreview::append(State& state, const Request::Append& step, Clock::time_point now) {
  auto upload = state.current(step.id, now);
  if (!upload) return fail(std::move(upload.error()));
  Upload& u = **upload;
  // A refused chunk leaves the upload as it was, for a corrected retry.
  auto bytes = files::next_chunk(u.size, u.bytes.size(), step.offset, step.base64url);
  if (!bytes) return refuse(kInvalidImage);
  u.bytes += *bytes;
  return json::Value(nullptr);
}

Result<Upload> RasterPreview::finish(State& state, const Request::Finish& step, Clock::time_point now,
                                     const CancelFlag& cancel) {
  auto found = state.current(step.id, now);
  if (!found) return fail(std::move(found.error()));
  // Gone from here on, whatever follows: a failed finish needs a new begin.
  Upload upload = std::move(**found);
  state.upload.reset();
  // The slot is already cleared, so an upload of 100 bytes out of a declared 200 fails here and
  // the caller must begin again.
  if (upload.bytes.size() != upload.size || !matches(upload.mime, upload.bytes)) {
    return fail(std::string(kInvalidImage));
  }
  // The same flag dispatch will pass to start_preview, so a cancel with this id raises the atomic
  // that the native callbacks read.
  state.pending = State::Pending{upload.id, cancel};
  return upload;
}

bool RasterPreview::cancel(State& state, const Request::Cancel& step) {
  // An upload still being received is dropped too; dispatch answers null either way.
  if (state.upload && state.upload->id == step.id) state.upload.reset();
  if (!state.pending || state.pending->id != step.id) return false;
  // Only the caller that raised the flag asks the native side to stop.
  return !state.pending->cancel->exchange(true);
}

void RasterPreview::start_preview(Upload upload, CancelFlag cancel, ValueCallback reply) {
  std::string source = "data:";
  source += mime_text(upload.mime);
  source += ";base64,";
  source += base64::encode(upload.bytes);
  // Frees the raw copy before the native call; from here on only the data URL carries the bytes.
  upload.bytes = {};  // the data URL holds the bytes now
  // No crop becomes the all-zero Crop.
  const Crop crop = upload.crop.value_or(Crop{});
  // Owned by the native side until complete deletes it; the owner is held weakly, so a
  // RasterPreview destroyed meanwhile is just skipped.
  auto* context = new PendingPreview{weak_from_this(), upload.id, std::move(cancel), std::move(reply)};
  qm_preview_raster(script_.c_str(), source.c_str(), upload.id.c_str(), crop.left, crop.top, crop.width, crop.height,
                    context, preview_current, complete);
}

bool preview_current(void* context) {
  // Still wanted until a cancel raises the flag.
  return !static_cast<const RasterPreview::PendingPreview*>(context)->cancel->load();
}

void complete(void* context, const char* result) {
  std::unique_ptr<RasterPreview::PendingPreview> pending(static_cast<RasterPreview::PendingPreview*>(context));
  // A cancel overrides any result; a result that does not read as a preview gives kInterrupted; a
  // null result without a cancel stays kInvalidImage.
  Result<json::Value> answer = refuse(kInvalidImage);
  if (pending->cancel->load()) {
    answer = refuse(kInterrupted);
  } else if (result != nullptr) {
    auto preview = read_preview(result);
    answer = preview ? Result<json::Value>(std::move(*preview)) : refuse(kInterrupted);
  }
  if (const auto owner = pending->owner.lock()) {
    // A poisoned lock skips this: every later request answers for it.
    (void)owner->state_.with([&](State& state) {
      // Cleared only when the id matches, so a pending entry recorded under another id survives.
      if (state.pending && state.pending->id == pending->id) state.pending.reset();
    });
  }
  // Answered after the lock is released, with the context freed when pending leaves scope.
  pending->reply(std::move(answer));
}

}  // namespace qm::media
