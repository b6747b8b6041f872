#pragma once
// The profile directory that holds all per-user state, its guard against the sibling edition's
// folders, and the identifier of the shell webview's website data store.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/launch.h"
#include "support/result.h"

namespace qm::profile {

inline constexpr std::string_view kAbsoluteWithoutTraversal = "Use an absolute path without parent traversal.";
inline constexpr std::string_view kDanglingLink = "Resolve the dangling profile link first.";
inline constexpr std::string_view kChooseAbsolute = "Choose an absolute Vremo profile directory: ";
inline constexpr std::string_view kOwnProfile =
    "Vremo needs its own profile. Choose a directory outside the Marrowen Desktop profiles.";
inline constexpr std::string_view kCreateProfile = "Create the Vremo profile: ";
// An existing profile directory of another user is never taken over: its files would be read and
// written as if they were ours.
inline constexpr std::string_view kForeignProfile = "The Vremo profile directory belongs to another user.";

// Folders of the sibling edition directly in the user's data directory, in the order checked.
inline constexpr std::array<std::string_view, 3> kReservedFolders = {
    "Quillmere Desktop", "Quillmere Desktop Client", "Quillmere Desktop Dev"};

// Name of the webview's data directory inside the profile.
inline constexpr std::string_view kWebviewFolder = "webview";

// The canonical form of an absolute path without "..": links resolved where the path exists, and
// the missing tail appended to its canonical existing parent.
Result<std::string> canonical_location(std::string_view path);

// Whether `path` begins with `prefix`, component by component, ASCII letters compared without case.
bool starts_with_path(std::string_view path, std::string_view prefix);

// The canonical profile path, refused when relative, dangling or overlapping a reserved folder.
Result<std::string> guarded_profile(std::string_view profile, std::string_view data_directory);

// Resolves, creates (new directories 0700) and checks the profile the options ask for. An existing
// profile directory must belong to the user; one that others may write to is made private.
Result<std::string> launch_profile(const shell::Launch& options, std::string_view default_profile,
                                   std::string_view data_directory);

// The 16-byte website data store identifier of a profile: a version-8 UUID with the RFC 4122
// variant, from the SHA-256 digest of a tagged string of the bundle identifier and the path.
std::array<std::uint8_t, 16> webview_store_identifier(std::string_view canonical_profile,
                                                      std::string_view bundle_identifier);

}  // namespace qm::profile
