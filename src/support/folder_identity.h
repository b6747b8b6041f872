#pragma once
// How the local Desktop service names a folder it registered or created: an absolute path, and the
// folder's identity (its device and inode numbers) as JSON numbers. The desktop re-checks both
// right before it acts on the folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/json.h"

namespace qm::folder_identity {

// Longest path accepted (4 KiB, the longest path the system takes).
inline constexpr std::size_t kMaxPathBytes = 4096;
// Identities travel as JSON numbers; beyond 2^53 they would not survive the service.
inline constexpr std::int64_t kMaxNumber = 9'007'199'254'740'991;

struct Identity {
  std::int64_t device = 0;
  std::uint64_t inode = 0;
};

// An absolute path with at least one named part after the root: "/", "//" and "/." have none.
bool has_parent(std::string_view path);
// At most 4096 bytes, no NUL byte, absolute, with a parent.
bool valid_path(std::string_view path);
// "dev" strictly between -2^53 and 2^53; "ino" from 1 to 2^53 - 1.
bool valid_device(std::int64_t device);
bool valid_inode(std::uint64_t inode);

// {"dev", "ino"} or [dev, ino], both in range; none for anything else, also an extra key.
std::optional<Identity> read(const json::Value* value);

// The status is a folder's, with this device number (compared whole: on Linux st_dev has 64 bits,
// and two devices may share the low 32) and this inode number.
bool matches(const Identity& identity, const struct stat& status);

}  // namespace qm::folder_identity
