/*
 * Checks a walk recording against the schema's limits and keeps it as one JSON file in a private
 * folder under the store's root. receive answers the page channel and hands a single walk to save.
 * save measures the walk's compact sorted form, checks it with valid, which goes down through the
 * event and node checks, and passes it to retain. retain wraps the text in a small envelope and
 * writes it to a temporary name, fsyncs it, then links it to its final name. SEQUENCE is shared by
 * every thread that retains without a given stamp.
 */
#include "files/plotweave_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "support/fd.h"
#include "support/utf8.h"
#include "support/wire.h"

namespace qm::shell::plotweave_walk {

// Starts at zero in each process, so file names stay distinct only together with the process id
// and the nanoseconds in Stamp.
std::atomic<std::uint64_t> SEQUENCE{0};

namespace {

namespace fs = std::filesystem;
using json::Value;

// Limits of the schema, in bytes for texts.
constexpr std::size_t kShortText = 64;     // times, element names, viewports, last write
constexpr std::size_t kName = 128;         // tags and fills
constexpr std::size_t kPath = 256;         // a canvas element's path
constexpr std::size_t kIdentifier = 1024;  // node ids, projects, pages, revisions
constexpr std::size_t kFile = 2048;        // source files and modules
constexpr std::uint32_t kMaxCount = 100'000;  // pending writes, insertion index, section
constexpr std::int64_t kMaxCoordinate = 1'000'000;

// Valid UTF-8 without C0 controls, DEL or C1 controls (U+0080 to U+009F, written C2 80 to C2 9F).
bool allowed(std::string_view s, std::size_t max) {
  // Limits are in bytes, not characters. Once utf8::valid has passed, a byte after 0xC2 is a
  // continuation byte (0x80 to 0xBF), so "at most 0x9F" singles out exactly the C1 range; any
  // other byte of 0x80 or more is allowed.
  if (s.size() > max || !utf8::valid(s)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// Absent, null or non-string members fail here; optional_text is the form that lets absent or null
// through.
bool text(const Value* v, std::size_t max) {
  return v != nullptr && v->is_string() && allowed(std::string_view(v->get_string()), max);
}
// An optional member: absent or null, or a text within its limit.
bool optional_text(const Value* v, std::size_t max) { return v == nullptr || v->is_null() || text(v, max); }

// A value wire cannot read as a 32-bit unsigned integer fails, as does anything over 100000.
bool count(const Value* v) {
  const auto n = wire::unsigned_int<std::uint32_t>(v);
  return n && *n <= kMaxCount;
}

// Read as a 32-bit signed integer first, then held to plus or minus 1000000, so 1000001 fails.
bool coordinate(const Value* v) {
  const auto n = wire::signed_int<std::int32_t>(v);
  return n && *n >= -kMaxCoordinate && *n <= kMaxCoordinate;
}

// moduleId, nodeId and revision are required; island, contentFile and contentRevision may be
// absent or null; section is absent, null or a count.
bool source(const Value& v) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "moduleId", "nodeId", "revision", "island", "contentFile", "contentRevision", "section"};
  const auto m = wire::structure(v, kNames);
  if (!m) return false;
  const auto& s = *m;
  return text(s[0], kFile) && text(s[1], kIdentifier) && text(s[2], kIdentifier) && optional_text(s[3], kIdentifier) &&
         optional_text(s[4], kFile) && optional_text(s[5], kIdentifier) && (!s[6] || s[6]->is_null() || count(s[6]));
}

bool box(const Value* v) {
  // Exactly four integers, each in the signed 32-bit range.
  if (v == nullptr || !v->is_array() || v->get_array().size() != 4) return false;
  const json::Array& a = v->get_array();
  for (const Value& e : a) {
    if (!wire::signed_int<std::int32_t>(&e)) return false;
  }
  // The third and fourth entries must be at least 1: [0, 0, 10, 0] fails, [-5, -5, 1, 1] passes.
  return *wire::int64(&a[2]) >= 1 && *wire::int64(&a[3]) >= 1;
}

bool node(const Value& v) {
  static constexpr std::array<std::string_view, 9> kNames = {"id",      "path", "parent", "viewport", "tag",
                                                             "preview", "box",  "fill",   "opacity"};
  const auto m = wire::structure(v, kNames);
  if (!m) return false;
  const auto& n = *m;
  // Opacity is required and must lie in 0 to 1 inclusive; a missing or non-number value leaves it
  // empty, and the check fails.
  const auto opacity = wire::number(n[8]);
  return optional_text(n[0], kIdentifier) && optional_text(n[1], kPath) && optional_text(n[2], kIdentifier) &&
         optional_text(n[3], kShortText) && text(n[4], kName) && wire::boolean(n[5]) && box(n[6]) &&
         text(n[7], kName) && opacity && *opacity >= 0.0 && *opacity <= 1.0;
}

// `ms`, the first member of every event, within the recording.
bool stamp_within(const Value* v, std::uint64_t duration) {
  // With durationMs 5000, an event at ms 5000 passes and one at 5001 fails.
  const auto ms = wire::uint64(v);
  return ms && *ms <= duration;
}

bool pointer(const Value& v, std::uint64_t duration) {
  static constexpr std::array<std::string_view, 5> kNames = {"ms", "action", "x", "y", "id"};
  const auto m = wire::variant(v, kNames);
  if (!m) return false;
  const auto& p = *m;
  const auto action = wire::string(p[1]);
  // The action is checked before the other members, and only these four words are accepted.
  if (!action || (*action != "down" && *action != "move" && *action != "up" && *action != "cancel")) return false;
  return stamp_within(p[0], duration) && optional_text(p[4], kIdentifier) && coordinate(p[2]) && coordinate(p[3]);
}

// The check used for events tagged "source": pending is a count, writing and conflicted must read
// as booleans, lastWrite is optional short text.
bool save_status(const Value& v, std::uint64_t duration) {
  static constexpr std::array<std::string_view, 5> kNames = {"ms", "pending", "writing", "conflicted", "lastWrite"};
  const auto m = wire::variant(v, kNames);
  if (!m) return false;
  const auto& s = *m;
  return stamp_within(s[0], duration) && count(s[1]) && wire::boolean(s[2]) && wire::boolean(s[3]) &&
         optional_text(s[4], kShortText);
}

bool frame(const Value& v, std::uint64_t duration) {
  static constexpr std::array<std::string_view, 2> kNames = {"ms", "nodes"};
  const auto m = wire::variant(v, kNames);
  if (!m || !stamp_within((*m)[0], duration)) return false;
  const Value* nodes = (*m)[1];
  // More than kMaxNodes nodes rejects the frame, and with it the whole walk.
  if (nodes == nullptr || !nodes->is_array() || nodes->get_array().size() > kMaxNodes) return false;
  for (const Value& n : nodes->get_array()) {
    if (!node(n)) return false;
  }
  return true;
}

bool insertion(const Value& v, std::uint64_t duration) {
  static constexpr std::array<std::string_view, 6> kNames = {"ms", "parent", "index", "element", "id", "source"};
  const auto m = wire::variant(v, kNames);
  if (!m) return false;
  const auto& i = *m;
  // parent and element are required texts, index is a count, id is optional, and source is checked
  // by source only when it is present and not null.
  return stamp_within(i[0], duration) && count(i[2]) && text(i[1], kIdentifier) && text(i[3], kShortText) &&
         optional_text(i[4], kIdentifier) && (!i[5] || i[5]->is_null() || source(*i[5]));
}

bool event(const Value& v, std::uint64_t duration) {
  const auto kind = wire::tag(v);
  if (!kind) return false;
  if (*kind == "pointer") return pointer(v, duration);
  if (*kind == "source") return save_status(v, duration);
  if (*kind == "frame") return frame(v, duration);
  if (*kind == "insert-requested" || *kind == "insert-confirmed" || *kind == "insert-rejected" ||
      *kind == "insert-cancelled") {
    return insertion(v, duration);
  }
  // An event with an unknown tag fails the whole walk.
  return false;
}

Result<void> fail_errno(std::string_view what) {
  // Reads errno at the time of the call, so it must come right after the failing system call.
  return fail(std::string(what) + ": " + std::generic_category().message(errno));
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A call interrupted by a signal is retried; a return of 0 counts as failure so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_errno("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The bytes must be on disk before retain links the file under its final name.
  if (::fsync(fd) != 0) return fail_errno("fsync");
  return {};
}

// The walk folder in the canonical root: made private when this call creates it, and taken as it
// is only when it is a real folder of this user that nobody else may enter.
Result<Fd> walk_folder(const std::string& root) {
  Fd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail(std::string("Invalid local Walk storage"));
  const std::string name(kFolder);
  const bool created = ::mkdirat(parent.get(), name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return fail(std::string("Invalid local Walk storage"));
  // O_NOFOLLOW makes a symbolic link in the folder's place fail rather than be followed.
  Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(std::string("Invalid local Walk storage"));
  // The umask or a set-group-id parent may have changed the new folder's mode.
  if (created && ::fchmod(folder.get(), 0700) != 0) return fail(std::string("Invalid local Walk storage"));
  struct stat status {};
  // An existing folder is never re-moded: it is accepted only when it is a directory owned by the
  // effective user with mode exactly 0700.
  if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 0777) != 0700) {
    return fail(std::string("Invalid local Walk storage"));
  }
  return folder;
}

}  // namespace

bool optional(const std::optional<std::string_view>& page_source) {
  return !page_source || allowed(*page_source, kFile);
}

bool valid(const Value& walk) {
  static constexpr std::array<std::string_view, 8> kNames = {"schema", "startedAt", "durationMs", "project",
                                                             "page",   "pageSource", "truncated", "events"};
  const auto m = wire::structure(walk, kNames);
  if (!m) return false;
  const auto& w = *m;
  const auto schema = wire::unsigned_int<std::uint8_t>(w[0]);
  const auto duration = wire::uint64(w[2]);
  // Only schema version 1 is accepted; durationMs must read as a 64-bit unsigned integer and
  // truncated as a boolean.
  if (!schema || *schema != 1 || !duration || !wire::boolean(w[6])) return false;
  if (!text(w[1], kShortText) || !text(w[3], kIdentifier) || !text(w[4], kIdentifier)) return false;
  const Value* page_source = w[5];
  // pageSource may be absent or null; when present it must be a string that passes optional.
  if (page_source != nullptr && !page_source->is_null()) {
    if (!page_source->is_string() || !optional(std::string_view(page_source->get_string()))) return false;
  }
  const Value* events = w[7];
  // At most kMaxEvents events, each checked against the walk's own duration.
  if (events == nullptr || !events->is_array() || events->get_array().size() > kMaxEvents) return false;
  for (const Value& e : events->get_array()) {
    if (!event(e, *duration)) return false;
  }
  return true;
}

// For example nanoseconds 5, process 42 and sequence 3 give "5-42-3".
std::string Stamp::id() const { return std::to_string(nanoseconds) + "-" + std::to_string(process) + "-" + std::to_string(sequence); }

Result<json::Value> retain(const Store& store, std::string_view walk_text, const Stamp& stamp) {
  std::error_code error;
  fs::create_directories(store.root, error);
  if (error) return fail("create " + store.root + ": " + error.message());
  // The folder is opened by its canonical path, and that canonical path is the one reported back
  // to the page.
  const fs::path root = fs::canonical(store.root, error);
  if (error) return fail("canonical " + store.root + ": " + error.message());
  auto folder = walk_folder(root.string());
  if (!folder) return fail(std::move(folder.error()));

  const std::string id = stamp.id();
  const std::string temporary = ".walk-" + id + ".tmp";
  const std::string final_name = "walk-" + id + ".json";
  std::string body = "{\"build\":";
  if (store.build) {
    char padded[16];
    // Zero-padded to at least five digits: build 42 becomes "00042", and 123456 stays "123456"; a
    // 32-bit value fits the buffer.
    std::snprintf(padded, sizeof padded, "%05u", static_cast<unsigned>(*store.build));
    json::write_string(body, padded);
  } else {
    body += "null";
  }
  body += ",\"id\":";
  json::write_string(body, id);
  // The envelope keys are written in sorted order (build, id, stage, walk) to match the sorted
  // walk text, which is spliced in unchanged and must already be JSON.
  body += ",\"stage\":\"webview\",\"walk\":";
  body += walk_text;
  body += "}\n";

  // O_EXCL fails on an existing temporary name instead of writing into it.
  Fd file(::openat(folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail(std::string("create the temporary walk file"));
  Result<void> written = write_all(file.get(), body);
  // linkat fails when the final name already exists, so an earlier walk is never replaced.
  if (written && ::linkat(folder->get(), temporary.c_str(), folder->get(), final_name.c_str(), 0) != 0) {
    written = fail_errno("link");
  }
  (void)::unlinkat(folder->get(), temporary.c_str(), 0);
  file.reset();
  if (!written) return fail(std::move(written.error()));
  json::Object answer;
  answer["id"] = json::String(id);
  answer["path"] = json::String((root / kFolder / final_name).string());
  return json::Value(std::move(answer));
}

Result<json::Value> retain(const Store& store, std::string_view walk_text) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock before the epoch cannot be stored in the unsigned stamp.
  if (nanoseconds < 0) return fail(std::string("the clock is before the epoch"));
  const Stamp stamp{static_cast<std::uint64_t>(nanoseconds), static_cast<std::uint64_t>(::getpid()),
                    SEQUENCE.fetch_add(1)};
  return retain(store, walk_text, stamp);
}

Result<json::Value> save(const Store& store, const json::Value& walk, const json::Spellings& spellings) {
  // Measured before it is read into its types: an oversized walk costs one write and no more.
  const std::string compact = json::write(walk, json::KeyOrder::Sorted, spellings);
  // The size test runs first, so an oversized walk is rejected without valid reading through it.
  if (compact.size() > kMaxCompactBytes || !valid(walk)) return fail(std::string(kInvalid));
  auto kept = retain(store, compact);
  // Every detail of a failure in retain is replaced by the page's kNotSaved sentence.
  if (!kept) return fail(std::string(kNotSaved));
  return kept;
}

Result<json::Value> receive(const std::shared_ptr<const Store>& store, const json::Array& args,
                            std::string_view request) {
  if (!store) {
    // A call with no arguments is a probe; it answers whether recording is available.
    if (args.empty()) return json::Value(false);
    return fail(std::string(kUnavailable));
  }
  if (args.empty()) return json::Value(true);
  if (args.size() > 1) return fail(std::string(kUnavailable));
  // A request text the arguments were not read from leaves the numbers as the writer spells them.
  const auto spelled = json::spellings(std::span<const json::Value>(args.data(), args.size()), request);
  return save(*store, args[0], spelled ? *spelled : json::Spellings{});
}

}  // namespace qm::shell::plotweave_walk
