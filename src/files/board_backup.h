#pragma once
// Board backups through the service's host-calls: "native:save-plotweave-backup" (choose a
// destination in the save panel, append the bytes, finish, cancel) and
// "native:choose-plotweave-backup" (pick a backup to import in the open panel). Each host-call
// gets exactly one host-reply, written from a thread other than the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "files/board_backup_output.h"
#include "files/transfer.h"
#include "support/json.h"

namespace qm::sidecar {
class Sidecar;
}

namespace qm::shell {
class Window;
}

namespace qm::shell::board_backup {

using output::Outputs;

inline constexpr std::string_view kRequestInvalid = "The Plotweave backup request is invalid.";
inline constexpr std::string_view kNameInvalid = "Choose a name for a valid Plotweave backup.";
// The name a backup is proposed under: the prefix, up to 80 of A-Z a-z 0-9 "_" "-", the suffix.
inline constexpr std::string_view kNamePrefix = "plotweave-";
inline constexpr std::string_view kNameSuffix = "-backup.json";
inline constexpr std::size_t kNameMiddleMax = 80;

// The one argument of "native:save-plotweave-backup", tagged by "kind".
struct Save {
  struct Choose {
    std::string name;
    std::uint64_t size;
  };
  using Append = files::Append;
  using Finish = files::Finish;
  using Cancel = files::Cancel;
  std::variant<Choose, Append, Finish, Cancel> step;

  // The object form (no key beyond the variant's) or the array form [kind, fields...].
  static std::optional<Save> read(const json::Value& value);
};

bool valid_name(std::string_view name);
bool valid_size(std::uint64_t size);

// Writes one host-reply (a value or a failure sentence); a failed write is dropped.
void answer(const std::shared_ptr<sidecar::Sidecar>& sidecar, const std::string& id, Result<json::Value> result);

// "native:save-plotweave-backup", on the service's reader thread: returns at once.
void save(const std::shared_ptr<Window>& window, const std::shared_ptr<Outputs>& outputs,
          const std::shared_ptr<sidecar::Sidecar>& sidecar, const std::string& id, const json::Array& args);

// "native:choose-plotweave-backup" (no arguments), on the service's reader thread: the chosen
// file's path, or null.
void choose(const std::shared_ptr<Window>& window, const std::shared_ptr<sidecar::Sidecar>& sidecar,
            const std::string& id);

// What the save panel carries for one choose, consumed once by `SaveChoice::complete`.
struct SaveChoice {
  std::string token;
  std::shared_ptr<Outputs> outputs;
  std::string id;
  std::shared_ptr<sidecar::Sidecar> sidecar;
  std::uint64_t size = 0;

  // Starts the selection thread with the panel's answer.
  static void complete(SaveChoice choice, std::optional<std::string> path);
};

// The save panel's completion: takes ownership of the boxed choice. Main thread.
void destination(void* choice, const char* path);

// The open panel's pending answer, consumed once.
struct Reply {
  std::string id;
  std::shared_ptr<sidecar::Sidecar> sidecar;

  // Writes the path (or null) from a thread of its own.
  static void selected(Reply reply, std::optional<std::string> path);
};

// The open panel's completion: takes ownership of the boxed reply. Main thread.
void selected(void* reply, const char* path);

}  // namespace qm::shell::board_backup
