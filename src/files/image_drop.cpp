/*
 * Turns a file dropped on the window into an image the page can fetch. The drop is opened, checked
 * and held as a pending entry under a token. The page's begin request trades that token for a
 * receipt and a copy of the bytes, and read requests then take the copy in order as Base64 chunks.
 * All state sits in one guarded State whose generation rises on every clear or project-root
 * change, so work begun under an older generation is dropped, not stored; every deadline is
 * checked both by requests and by a detached thread that wakes at it.
 */
#include "files/image_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "support/base64.h"
#include "support/threads.h"
#include "support/token.h"
#include "support/utf8.h"
#include "support/wire.h"

namespace qm::shell {
namespace image_drop {
namespace {

template <std::size_t N> using Names = std::array<std::string_view, N>;

// C0 controls, DEL and the C1 controls, as decoded code points.
bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space characters that survive the control filter.
bool white_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The last component of a path, as a path library names it: trailing slashes and "." steps do not
// count, and ".." or the root has none.
std::string_view last_component(std::string_view path) {
  // Strips trailing slashes and trailing "/." steps until neither is left: "/a/b/./" becomes
  // "/a/b" and gives "b". A bare "." or the root "/" (which strips to empty) gives an empty
  // component.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // ".." is refused only as the final component; earlier ".." steps stay in the path and do not
  // matter here.
  if (last == "..") return {};
  return last;
}

std::optional<Identity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // Anything but a regular file has no identity, so directories, FIFOs and devices fail every
  // check built on it.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Reads from the file's position until the end or `limit` bytes; none on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  // The buffer is sized for the whole limit and shrunk to what arrived, so a short file simply
  // yields fewer bytes.
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of file ends the loop early and is not an error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Times match only when both seconds and nanoseconds match, so a rewrite within the same second
// still counts as a change.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A receipt id: a drop token in the 8-4-4-4-12 grouping.
std::optional<std::string> receipt_id() {
  // The token must hold at least 32 characters for the grouping; 8+4+4+4+12 characters plus four
  // dashes make the 36 reserved.
  const auto t = project_drop::drop_token();
  if (!t) return std::nullopt;
  const std::string_view s = *t;
  std::string id;
  id.reserve(36);
  id.append(s.substr(0, 8)).append("-").append(s.substr(8, 4)).append("-").append(s.substr(12, 4));
  id.append("-").append(s.substr(16, 4)).append("-").append(s.substr(20, 12));
  return id;
}

}  // namespace

// Two identities match only when device, inode, size and both timestamps all agree; any
// rename-and-replace, write or metadata change breaks the match.
bool operator==(const Identity& a, const Identity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified) &&
         same_time(a.changed, b.changed);
}

// Only the leading signature bytes are checked; WebP needs 12 bytes because its marker sits after
// the four-byte RIFF length field.
std::optional<std::string_view> raster_mime(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string display_name(std::string_view path) {
  std::string_view last = last_component(path);
  // A name that is not valid UTF-8 is dropped whole, which then leads to the fallback name.
  if (!utf8::valid(last)) last = {};
  std::string name;
  std::size_t kept = 0;
  bool visible = false;
  for (std::size_t at = 0; at < last.size() && kept < kNameMax;) {
    const std::size_t from = at;
    // decode has already moved `at` past the code point, so the `continue` below skips it without
    // looping forever; skipped characters do not count toward kNameMax.
    const char32_t c = *utf8::decode(last, at);
    if (control(c) || c == U'\\') continue;
    name.append(last.substr(from, at - from));
    ++kept;
    visible = visible || !white_space(c);
  }
  // A name that is empty or made only of white space, such as "  ", becomes kFallbackName.
  return visible ? name : std::string(kFallbackName);
}

std::optional<std::string> Pending::copy_bytes() const {
  const int fd = file.get();
  // Reads from the current file position, which open_pending left at the start; the identity is
  // checked both before and after the read, so a file changed during the read is refused.
  if (identity_of(fd) != identity) return std::nullopt;
  const auto size = static_cast<std::size_t>(identity.size);
  // One byte past the stored size shows a file that grew, and nothing past the largest image is read.
  auto bytes = read_up_to(fd, std::min<std::size_t>(size + 1, kMaxSize + 1));
  // A short read or one extra byte both differ from the stored size and are refused.
  if (!bytes || bytes->size() != size) return std::nullopt;
  if (identity_of(fd) != identity) return std::nullopt;
  // The content must still carry the signature found at drop time, so a swapped format is refused.
  if (raster_mime(*bytes) != mime) return std::nullopt;
  return bytes;
}

std::optional<Pending> open_pending(std::string_view path, Clock::time_point drop_time) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before identity_of rejects it.
  if (!project_drop::valid_path(path)) return std::nullopt;
  // No link is followed at the end of the path, and a FIFO or device cannot hold the open.
  Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const auto first = identity_of(fd.get());
  // The size bounds are checked on the open descriptor, before any byte is read.
  if (!first || first->size < static_cast<off_t>(kMinSize) || first->size > static_cast<off_t>(kMaxSize)) {
    return std::nullopt;
  }
  const auto head = read_up_to(fd.get(), kMinSize);
  // Exactly kMinSize bytes are read for the signature check; a shorter file fails here.
  if (!head || head->size() != kMinSize) return std::nullopt;
  const auto mime = raster_mime(*head);
  if (!mime) return std::nullopt;
  // Rewinding leaves the descriptor at offset 0 for copy_bytes, and the second identity check
  // catches a file changed between the open and now.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
  if (identity_of(fd.get()) != first) return std::nullopt;
  auto token = project_drop::drop_token();
  if (!token) return std::nullopt;
  // The deadline counts from the drop time, not from when the checks finished.
  return Pending{std::move(*token), display_name(path), drop_time + project_drop::kLifetime, *mime, *first, std::move(fd)};
}

// Only the three tagged shapes with exactly their named fields are requests; any other tag, a
// missing field or a wrongly typed field gives none.
std::optional<Request> Request::read(const json::Value& value) {
  const auto kind = wire::tag(value);
  if (!kind) return std::nullopt;
  if (*kind == "begin") {
    const auto m = wire::variant(value, Names<1>{"token"});
    auto token = m ? wire::string((*m)[0]) : std::nullopt;
    if (!token) return std::nullopt;
    return Request{Begin{std::move(*token)}};
  }
  if (*kind == "read") {
    const auto m = wire::variant(value, Names<2>{"id", "offset"});
    if (!m) return std::nullopt;
    auto id = wire::string((*m)[0]);
    const auto offset = wire::uint64((*m)[1]);
    if (!id || !offset) return std::nullopt;
    return Request{Read{std::move(*id), *offset}};
  }
  if (*kind == "cancel") {
    const auto m = wire::variant(value, Names<1>{"id"});
    auto id = m ? wire::string((*m)[0]) : std::nullopt;
    if (!id) return std::nullopt;
    return Request{Cancel{std::move(*id)}};
  }
  return std::nullopt;
}

}  // namespace image_drop

using image_drop::kAgain;

namespace {

Result<json::Value> again() { return fail(std::string(kAgain)); }

// Fills in the real clock and a real sleep for any hook the caller left empty, so later code can
// call both hooks without checking.
image_drop::Timing complete(image_drop::Timing timing) {
  if (!timing.now) timing.now = [] { return image_drop::Clock::now(); };
  if (!timing.wait_until) timing.wait_until = [](image_drop::Clock::time_point t) { std::this_thread::sleep_until(t); };
  return timing;
}

}  // namespace

ImageDrops::ImageDrops(std::function<void()> cleared, std::function<void()> project_observed, image_drop::Timing timing)
    : cleared_(std::move(cleared)), project_observed_(std::move(project_observed)), timing_(complete(std::move(timing))) {}

// cleared_ is told before the state is reset. The new generation is returned only while a project
// root is known, as later publishes need a root to count.
std::optional<std::uint64_t> ImageDrops::clear() {
  if (cleared_) cleared_();
  auto r = state_.with([](State& s) -> std::optional<std::uint64_t> {
    ++s.generation;
    s.pending.reset();
    s.transfer.reset();
    if (!s.root) return std::nullopt;
    return s.generation;
  });
  return r ? *r : std::nullopt;
}

void ImageDrops::observe_project(const json::Value& state) {
  if (project_observed_) project_observed_();
  std::optional<std::string> root;
  // The root is taken only from a string at project.root; any other shape counts as no root.
  if (const auto* top = state.if_object()) {
    if (const auto* project = top->if_contains("project"); project && project->is_object()) {
      if (const auto* r = project->get_object().if_contains("root"); r && r->is_string()) {
        root = std::string(r->get_string());
      }
    }
  }
  (void)state_.with([&](State& s) {
    // A root that is unchanged keeps the current drop; any change, including losing the root,
    // drops the pending entry and transfer.
    if (s.root == root) return;
    ++s.generation;
    s.pending.reset();
    s.transfer.reset();
    s.root = std::move(root);
  });
}

void ImageDrops::publish(const std::shared_ptr<ImageDrops>& drops, const project_drop::Emit& emit,
                         std::uint64_t generation, const std::optional<std::string>& path, std::int32_t x,
                         std::int32_t y, Clock::time_point drop_time) {
  // Every file check happens before the lock is taken.
  std::optional<image_drop::Pending> pending;
  // With no path the pending entry stays empty; storing that below clears any earlier drop, and
  // the event carries no token.
  if (path) pending = image_drop::open_pending(*path, drop_time);
  // A file nobody asks for is closed at its deadline, not when the next request happens to look.
  if (pending && !drops->expire_at(pending->deadline)) pending.reset();
  const std::optional<std::string> token = pending ? std::optional(pending->token) : std::nullopt;
  const bool current = drops->state_
                           .with([&](State& s) {
                             // A clear or root change since `generation` was taken means the
                             // result is stale: it is not stored, its file closes here and no
                             // event is sent.
                             if (s.generation != generation || !s.root) return false;
                             s.pending = std::move(pending);
                             return true;
                           })
                           .value_or(false);
  if (current) (void)emit(project_drop::kImageEvent, json::Array{project_drop::drop_record(x, y, token)});
}

Result<json::Value> ImageDrops::invoke(const json::Array& args) {
  std::optional<image_drop::Request> request;
  // Anything but exactly one well-formed request answers with kAgain.
  if (args.size() == 1) request = image_drop::Request::read(args[0]);
  if (!request) return again();
  if (const auto* b = std::get_if<image_drop::Request::Begin>(&request->step)) return begin(b->token);
  if (const auto* r = std::get_if<image_drop::Request::Read>(&request->step)) return read(r->id, r->offset);
  const std::string& id = std::get<image_drop::Request::Cancel>(request->step).id;
  (void)state_.with([&](State& s) {
    // Cancel ends only a transfer with the matching id; a pending drop is left alone, and the
    // answer is null either way.
    if (s.transfer && token::equal(id, s.transfer->id)) s.transfer.reset();
  });
  return json::Value(nullptr);
}

Result<json::Value> ImageDrops::begin(const std::string& presented) {
  const Clock::time_point requested = timing_.now();
  std::uint64_t generation = 0;
  auto taken = state_.with([&](State& s) -> std::optional<image_drop::Pending> {
    if (!s.pending) return std::nullopt;
    // An expired entry is removed when any request sees it, whatever token that request brings.
    if (requested >= s.pending->deadline) {
      s.pending.reset();
      return std::nullopt;
    }
    // A wrong token leaves the pending entry in place for the right one.
    if (!token::equal(presented, s.pending->token)) return std::nullopt;
    generation = s.generation;
    auto out = std::move(s.pending);
    s.pending.reset();
    return out;
  });
  // The outer optional is empty when the guarded call gave no result, the inner one when nothing
  // was taken; both answer kAgain.
  if (!taken || !*taken) return again();
  const image_drop::Pending pending = std::move(**taken);
  auto bytes = pending.copy_bytes();
  if (!bytes) return fail(std::string(image_drop::kNotAnImage));
  auto id = image_drop::receipt_id();
  if (!id) return again();
  json::Object receipt;
  receipt["id"] = json::String(*id);
  receipt["size"] = bytes->size();
  json::Object answer;
  answer["name"] = json::String(pending.name);
  answer["mime"] = json::String(pending.mime);
  answer["receipt"] = std::move(receipt);
  // The transfer's own deadline counts from this request, apart from the drop's deadline, which is
  // checked again just below.
  const Clock::time_point deadline = requested + project_drop::kLifetime;
  if (!expire_at(deadline)) return again();
  const bool stored = state_
                          .with([&](State& s) {
                            // The copy is stored only if no clear or root change came in between
                            // and the drop's deadline has still not passed.
                            if (s.generation != generation || timing_.now() >= pending.deadline) return false;
                            s.transfer = image_drop::Transfer{std::move(*id), std::move(*bytes), deadline, 0};
                            return true;
                          })
                          .value_or(false);
  if (!stored) return again();
  return json::Value(std::move(answer));
}

Result<json::Value> ImageDrops::read(const std::string& id, std::uint64_t offset) {
  const Clock::time_point requested = timing_.now();
  auto chunk = state_.with([&](State& s) -> std::optional<std::string> {
    if (!s.transfer) return std::nullopt;
    image_drop::Transfer& t = *s.transfer;
    if (requested >= t.deadline) {
      s.transfer.reset();
      return std::nullopt;
    }
    // Chunks must be read strictly in order: a file of 2·kChunk+5 bytes takes reads at offsets 0,
    // kChunk and 2·kChunk, the last encoding 5 bytes.
    if (!token::equal(id, t.id) || offset != t.sent) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(offset + image_drop::kChunk, t.bytes.size());
    std::string encoded = base64::encode(std::string_view(t.bytes).substr(offset, end - offset));
    t.sent = end;
    // Sending the last chunk ends the transfer, so a further read answers kAgain.
    if (end == t.bytes.size()) s.transfer.reset();
    return encoded;
  });
  if (!chunk || !*chunk) return again();
  json::Object answer;
  answer["base64"] = json::String(**chunk);
  return json::Value(std::move(answer));
}

void ImageDrops::expire() {
  const Clock::time_point now = timing_.now();
  (void)state_.with([&](State& s) {
    // Only entries past their deadline go, so a thread that wakes for an older entry leaves a
    // newer, still-live entry in place.
    if (s.pending && now >= s.pending->deadline) s.pending.reset();
    if (s.transfer && now >= s.transfer->deadline) s.transfer.reset();
  });
}

bool ImageDrops::expire_at(Clock::time_point deadline) {
  // Returns whether the thread started. The weak pointer lets the registry be destroyed while the
  // thread waits, and then the wake-up does nothing.
  return start_detached([weak = weak_from_this(), wait = timing_.wait_until, deadline] {
    wait(deadline);
    if (const auto drops = weak.lock()) drops->expire();
  });
}

}  // namespace qm::shell
