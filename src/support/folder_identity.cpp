/*
 * Checks the path and the device and inode numbers by which the Desktop service names a folder,
 * and compares such an identity with a file's status; read builds an Identity only after both
 * numbers pass their range checks.
 */
#include "support/folder_identity.h"

#include <array>

#include "support/wire.h"

namespace qm::folder_identity {

bool has_parent(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Empty parts (from the leading slash or from doubled slashes) and "." are skipped: for
    // "//./a" the parts are "", "", "." and "a", and only "a" answers true.
    if (!part.empty() && part != ".") return true;
    start = end + 1;
  }
  return false;
}

bool valid_path(std::string_view path) {
  return path.size() <= kMaxPathBytes && path.find('\0') == std::string_view::npos && has_parent(path);
}

bool valid_device(std::int64_t device) { return device >= -kMaxNumber && device <= kMaxNumber; }

// Zero is refused, so a default-built Identity never passes.
bool valid_inode(std::uint64_t inode) { return inode >= 1 && inode <= static_cast<std::uint64_t>(kMaxNumber); }

std::optional<Identity> read(const json::Value* value) {
  static constexpr std::array<std::string_view, 2> kNames = {"dev", "ino"};
  if (value == nullptr) return std::nullopt;
  const auto members = wire::structure(*value, kNames);
  if (!members) return std::nullopt;
  const auto device = wire::int64((*members)[0]);
  const auto inode = wire::uint64((*members)[1]);
  if (!device || !inode || !valid_device(*device) || !valid_inode(*inode)) return std::nullopt;
  return Identity{*device, *inode};
}

bool matches(const Identity& identity, const struct stat& status) {
  return S_ISDIR(status.st_mode) && static_cast<std::int64_t>(status.st_dev) == identity.device &&
         static_cast<std::uint64_t>(status.st_ino) == identity.inode;
}

}  // namespace qm::folder_identity
