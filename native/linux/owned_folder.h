#pragma once
// The check that a project folder the service registered is still that very folder, made right
// before the desktop is asked to act on it.
#include <cstdint>
#include <span>

namespace qm::owned_folder {

// True when `path` names the registered folder: an absolute path without "." or ".." parts or
// doubled slashes (one trailing slash is allowed), every part of which is opened as a folder
// without following a symbolic link (O_PATH|O_NOFOLLOW), ending at a folder whose device number
// (the whole st_dev) and inode number equal the registered ones. A folder that was renamed,
// replaced, or is reached through a link fails. So does the folder "/" and any folder that is the
// same as one of `refused` (looked up following links; null entries and missing folders are
// skipped).
bool confirm(const char* path, std::int64_t device, std::uint64_t inode, std::span<const char* const> refused);

}  // namespace qm::owned_folder
