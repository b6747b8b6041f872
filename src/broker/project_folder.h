#pragma once
// A project folder the local Desktop service registered, named by its path and its identity
// (device and inode numbers), and the three things the service may ask of it: open it, reveal it in
// the file manager, move it to the trash. The desktop acts only when the path still names that
// very folder, checked right before acting.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/callbacks.h"
#include "support/folder_identity.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::broker::project_folder {

// Longest root path accepted.
inline constexpr std::size_t kMaxRootBytes = folder_identity::kMaxPathBytes;

inline constexpr std::string_view kNativeUnavailable = "This native Desktop operation is not available.";
inline constexpr std::string_view kInvalid = "The project folder is invalid.";
inline constexpr std::string_view kMovedOrUnavailable =
    "The project folder moved or is unavailable. Reopen it before using Finder.";
inline constexpr std::string_view kTrashFailed =
    "macOS could not move the registered project folder to Trash. Check its location and permissions.";

class ProjectFolder {
 public:
  // Reads {"root", "dev", "ino"} or [root, dev, ino]: a root of at most 4096 bytes without a NUL,
  // absolute and with a parent; "dev" strictly between -2^53 and 2^53; "ino" from 1 to 2^53 - 1.
  // Anything else, also an extra key, fails with kNativeUnavailable. Any thread.
  static Result<ProjectFolder> parse(const json::Value& value);

  // `profile` is the application's profile directory, which is never opened, revealed or trashed
  // (nor are "/" and the home folder); empty when there is none.
  // Opens the folder with the desktop's folder application. Main thread.
  Result<void> open(const std::string& profile) const;
  // Shows the folder in the file manager. `done` hears the outcome once, on the main thread, when
  // the file manager has answered; the main loop runs meanwhile. Main thread.
  void reveal(const std::string& profile, UnitCallback done) const;
  // Moves the folder to the trash. A worker thread of its own.
  Result<void> trash(const std::string& profile) const;

  const std::string& root() const { return root_; }
  std::int64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

 private:
  ProjectFolder(std::string root, std::int64_t device, std::uint64_t inode)
      : root_(std::move(root)), device_(device), inode_(inode) {}

  std::string root_;
  std::int64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace qm::broker::project_folder
