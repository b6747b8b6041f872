#include "linux/owned_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "support/fd.h"
#include "support/folder_identity.h"

namespace qm::owned_folder {
namespace {

bool same_folder(const struct stat& a, const char* other) {
  struct stat b {};
  return other != nullptr && ::stat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool confirm(const char* path, std::int64_t device, std::uint64_t inode, std::span<const char* const> refused) {
  if (path == nullptr || path[0] != '/') return false;
  std::string_view rest(path + 1);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return false;
  // Each part is looked up in the folder opened before it, so no link anywhere on the way is
  // followed and the path cannot change under the walk.
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  std::string name;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    name.assign(part);
    Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!next) return false;
    folder = std::move(next);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || !folder_identity::matches({device, inode}, st)) return false;
  if (same_folder(st, "/")) return false;
  for (const char* other : refused) {
    if (same_folder(st, other)) return false;
  }
  return true;
}

}  // namespace qm::owned_folder
