#pragma once
// The board backup under construction and the one registry of saves: a save is granted a
// destination by the save panel, then takes its bytes chunk by chunk into a private file beside
// the chosen name, and only a flushed, complete file is published under that name, by a rename
// that never replaces anything. At most one save exists per process.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "files/transfer.h"
#include "support/fd.h"
#include "support/guarded.h"
#include "support/result.h"

namespace qm::shell::board_backup::output {

// The largest backup the page builds (48 MiB).
inline constexpr std::uint64_t kMaxSize = 50'331'648;
// Bytes of one append.
using files::kChunk;
// The panel closes itself after 60 s; the grant outlives it a little so that its answer still counts.
inline constexpr std::chrono::seconds kChoosingLimit{65};
// From the chosen destination to the published file, fixed at selection.
inline constexpr std::chrono::seconds kWritingLimit{16};

inline constexpr std::string_view kTempPrefix = ".plotweave-backup-";
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::string_view kFileName = "backup.json";

inline constexpr std::string_view kExpired = "The Plotweave save selection expired. Choose a destination again.";
inline constexpr std::string_view kBusy = "Finish the current Plotweave backup before saving another.";
inline constexpr std::string_view kTransferInvalid =
    "The Plotweave backup transfer was invalid. Download the backup again.";
inline constexpr std::string_view kCannotSave =
    "The backup could not be saved there. Check the folder or choose another location.";
inline constexpr std::string_view kExists = "That file already exists. Choose a new name for this backup.";

using Clock = std::chrono::steady_clock;

// Where the registry reads the time and how its expiry threads wait; tests give their own.
struct Timing {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep;  // none: the thread sleeps for real
};

// A fresh transfer token: 16 random bytes as 32 lower-case hexadecimal characters.
std::string token();

// Removes the temporary folder `temp_name` of `parent_dir` when that name still names the folder
// held by `temp_dir` and the folder is empty; every error is ignored.
void remove_temp_dir(int parent_dir, int temp_dir, std::string_view temp_name);

// One backup file under construction. Dropping it uncommitted removes its file and its folder;
// dropping it committed removes only the then empty folder.
class Output {
 public:
  // Prepares the temporary folder and file beside `path` for `size` bytes.
  static Result<std::unique_ptr<Output>> open(std::string_view path, std::uint64_t size);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Whether `text` is the chunk expected at `offset`: n = min(remaining, kChunk) bytes as
  // unpadded URL-safe Base64; the decoded bytes, or none.
  std::optional<std::string> accept(std::uint64_t offset, std::string_view text) const;
  // Writes the accepted bytes at the end of the file.
  bool write(std::string_view bytes);
  // Flushes, re-checks the parent folder and publishes the file under its name.
  Result<void> publish();

  const std::string& parent() const { return parent_; }
  const std::string& temp_name() const { return temp_name_; }
  std::uint64_t remaining() const { return remaining_; }
  std::uint64_t written() const { return written_; }

 private:
  Output() = default;

  std::string parent_;
  std::string name_;
  std::string temp_name_;
  std::uint64_t remaining_ = 0;
  std::uint64_t written_ = 0;
  Fd parent_dir_;
  Fd temp_dir_;
  Fd file_;
  bool committed_ = false;
};

// The panel is open: its answer must bring this token back before the deadline.
struct Choosing {
  std::string token;
  Clock::time_point deadline;
};
// A destination was chosen: the service's steps must bring this token back before the deadline.
struct Writing {
  std::string token;
  std::unique_ptr<Output> output;
  Clock::time_point deadline;
};
using Grant = std::variant<Choosing, Writing>;

class Outputs : public std::enable_shared_from_this<Outputs> {
 public:
  // `cleared` (when given) hears of every clear.
  explicit Outputs(Timing timing = {}, std::function<void()> cleared = {});

  // Starts a choosing grant; its token.
  Result<std::string> choose();
  // Ends the choosing grant with the panel's answer: the transfer token, or none without a path.
  Result<std::optional<std::string>> selected(std::string_view token, std::optional<std::string_view> path,
                                              std::uint64_t size);
  Result<void> append(std::string_view token, std::uint64_t offset, std::string_view text);
  Result<void> finish(std::string_view token);
  // Ends the save that carries this token, whatever its state or deadline.
  void cancel(std::string_view token);
  // Ends any save (the page went, or the window).
  void clear();

 private:
  // A live writing grant with this token, or none.
  static Writing* live_writing(std::optional<Grant>& grant, std::string_view token, Clock::time_point now);
  void start_expiry(const std::string& token);

  Timing timing_;
  std::function<void()> cleared_;
  Guarded<std::optional<Grant>> grant_;
};

}  // namespace qm::shell::board_backup::output
