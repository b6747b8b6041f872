#pragma once
// Walk recordings: a short trace the board editor records (pointer actions on the canvas, the nodes
// it showed, the save status of the page's source, element insertions) handed over on the page
// channel "desktop:plotweave-walk", checked strictly and kept as one JSON file in a private folder
// of the walk store. Without a store (the application as shipped) recording is unavailable.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace qm::shell::plotweave_walk {

inline constexpr std::string_view kUnavailable = "Walk recording is unavailable for this Desktop session.";
inline constexpr std::string_view kInvalid = "The Walk recording is invalid or too large.";
inline constexpr std::string_view kNotSaved = "The Walk could not be saved in Desktop\u2019s local storage.";

// Largest walk kept, measured as its compact JSON before it is read into its types.
inline constexpr std::size_t kMaxCompactBytes = 204'800;
inline constexpr std::size_t kMaxEvents = 480;
inline constexpr std::size_t kMaxNodes = 16;
// The folder in the store's root that holds the walks.
inline constexpr std::string_view kFolder = "plotweave-walks";

struct Store {
  std::string root;  // need not exist; created on the first write
  std::optional<std::uint32_t> build;
};

// Taken and incremented once per file written, so that walks of one nanosecond differ.
extern std::atomic<std::uint64_t> SEQUENCE;

// The handler of the channel. `request` is the page message the arguments were read from: a walk
// is kept with its numbers as that text wrote them. Without a store: false for a probe, else
// kUnavailable. With one: true for a probe, {"id", "path"} or a sentence for one walk, kUnavailable
// for more. The file work happens on the calling thread.
Result<json::Value> receive(const std::shared_ptr<const Store>& store, const json::Array& args,
                            std::string_view request);

// One walk: measured, read and checked, then kept.
Result<json::Value> save(const Store& store, const json::Value& walk, const json::Spellings& spellings);

// Whether the walk reads as the schema's `Walk` and keeps every limit.
bool valid(const json::Value& walk);
// The rule for `pageSource`: absent, or at most 2048 bytes of allowed text.
bool optional(const std::optional<std::string_view>& page_source);

// What names one walk file: "<nanoseconds>-<process id>-<sequence>".
struct Stamp {
  std::uint64_t nanoseconds = 0;  // since the Unix epoch; the clock counts in 64 bits
  std::uint64_t process = 0;
  std::uint64_t sequence = 0;
  std::string id() const;
};

// Writes one walk file with the body for `walk_text` (the walk's compact JSON, keys sorted) under
// the stamp's name, never replacing a file: {"id", "path"} or the failure's detail.
Result<json::Value> retain(const Store& store, std::string_view walk_text, const Stamp& stamp);
// The same with a stamp of this moment, this process and the next sequence value.
Result<json::Value> retain(const Store& store, std::string_view walk_text);

}  // namespace qm::shell::plotweave_walk
