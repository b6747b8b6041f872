/*
 * Wraps a registered project folder, known by its root path, device number and inode number, and
 * hands it to the native helpers that open, reveal or trash it. `parse` is the only way to build
 * one, and every failed check gives the same kNativeUnavailable message. `open` and `trash` share
 * `act`, which turns a false helper return into that action's own message. `reveal` is
 * asynchronous: its callback moves to the heap and is freed by the native completion after being
 * called once.
 */
#include "broker/project_folder.h"

#include <array>
#include <memory>

#include "qm/services.h"
#include "support/folder_identity.h"
#include "support/wire.h"

namespace qm::broker::project_folder {
namespace {

using Helper = bool (*)(const char*, std::int64_t, std::uint64_t, const char*);

// Shared body of the synchronous actions. An empty profile reaches the helper as a null pointer
// rather than an empty string.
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

// The device and inode ranges and the path rules are the ones `folder_identity` enforces. No
// failure says which member was wrong.
Result<ProjectFolder> ProjectFolder::parse(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"root", "dev", "ino"};
  const auto members = wire::structure(value, kNames);
  if (!members) return fail(std::string(kNativeUnavailable));
  const auto root = wire::string((*members)[0]);
  const auto device = wire::int64((*members)[1]);
  const auto inode = wire::uint64((*members)[2]);
  if (!root || !device || !inode) return fail(std::string(kNativeUnavailable));
  if (!folder_identity::valid_path(*root) || !folder_identity::valid_device(*device) ||
      !folder_identity::valid_inode(*inode)) {
    return fail(std::string(kNativeUnavailable));
  }
  return ProjectFolder(std::move(*root), *device, *inode);
}

Result<void> ProjectFolder::open(const std::string& profile) const {
  return act(root_, device_, inode_, profile, qm_open_project_folder, kMovedOrUnavailable);
}

void ProjectFolder::reveal(const std::string& profile, UnitCallback done) const {
  // `reveal` does not go through `act`, so it repeats the NUL check. In that case `done` is
  // answered at once, before any native call.
  if (root_.find('\0') != std::string::npos) return done(fail(std::string(kInvalid)));
  // Ownership of the callback passes to the native side. The completion lambda adopts it into a
  // `unique_ptr`, so it is deleted right after its single call on either outcome.
  auto* held = new UnitCallback(std::move(done));
  qm_reveal_project_folder(root_.c_str(), device_, inode_, profile.empty() ? nullptr : profile.c_str(), held,
                           [](void* raw, bool shown) {
                             const std::unique_ptr<UnitCallback> answer(static_cast<UnitCallback*>(raw));
                             if (shown) return (*answer)({});
                             (*answer)(fail(std::string(kMovedOrUnavailable)));
                           });
}

Result<void> ProjectFolder::trash(const std::string& profile) const {
  return act(root_, device_, inode_, profile, qm_trash_project_folder, kTrashFailed);
}

}  // namespace qm::broker::project_folder
