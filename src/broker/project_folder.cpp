#include "broker/project_folder.h"

#include <array>

#include "qm/services.h"
#include "support/wire.h"

namespace qm::broker::project_folder {
namespace {

// An absolute path with at least one named part after the root: "/", "//" and "/." have no parent.
bool has_parent(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") return true;
    start = end + 1;
  }
  return false;
}

using Helper = bool (*)(const char*, std::int64_t, std::uint64_t, const char*);

Result<void> act(const std::string& root, std::int64_t device, std::uint64_t inode, const std::string& profile,
                 Helper helper, std::string_view failure) {
  // The helpers take NUL-terminated text: a root holding a NUL would name another folder.
  if (root.find('\0') != std::string::npos) return fail(std::string(kInvalid));
  if (!helper(root.c_str(), device, inode, profile.empty() ? nullptr : profile.c_str())) {
    return fail(std::string(failure));
  }
  return {};
}

}  // namespace

Result<ProjectFolder> ProjectFolder::parse(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"root", "dev", "ino"};
  const auto members = wire::structure(value, kNames);
  if (!members) return fail(std::string(kNativeUnavailable));
  const auto root = wire::string((*members)[0]);
  const auto device = wire::int64((*members)[1]);
  const auto inode = wire::uint64((*members)[2]);
  if (!root || !device || !inode) return fail(std::string(kNativeUnavailable));
  if (root->size() > kMaxRootBytes || root->find('\0') != std::string::npos || !has_parent(*root)) {
    return fail(std::string(kNativeUnavailable));
  }
  if (*device < -kMaxIdentity || *device > kMaxIdentity) return fail(std::string(kNativeUnavailable));
  if (*inode < 1 || *inode > static_cast<std::uint64_t>(kMaxIdentity)) return fail(std::string(kNativeUnavailable));
  return ProjectFolder(std::move(*root), *device, *inode);
}

Result<void> ProjectFolder::open(const std::string& profile) const {
  return act(root_, device_, inode_, profile, qm_open_project_folder, kMovedOrUnavailable);
}

Result<void> ProjectFolder::reveal(const std::string& profile) const {
  return act(root_, device_, inode_, profile, qm_reveal_project_folder, kMovedOrUnavailable);
}

Result<void> ProjectFolder::trash(const std::string& profile) const {
  return act(root_, device_, inode_, profile, qm_trash_project_folder, kTrashFailed);
}

}  // namespace qm::broker::project_folder
