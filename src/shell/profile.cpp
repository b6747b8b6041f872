/*
 * Resolves a profile path to a canonical absolute form, refuses one that overlaps the sibling
 * edition's reserved folders in the data directory, creates it private to the user and derives the
 * webview data store identifier from it. canonical_location normalises the text with components,
 * then canonical_normal asks realpath and, for a missing tail, recurses to the nearest existing
 * parent. starts_with_path compares those canonical results component by component. launch_profile
 * runs the guard, the creation, the ownership check and the guard again, in that order.
 */
#include "shell/profile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <climits>
#include <cstdlib>

#include "qm/credentials.h"

namespace qm::profile {
namespace {

std::string system_error(int code) { return std::strerror(code); }

// Splits a path into components: "/" for the root, "." only where it leads, ".." and names as they
// stand. Repeated slashes and inner "." components disappear.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back("/");
    i = 1;
  }
  bool first = true;
  // Runs up to i == size so the last part is read; each part ends at the next slash or the end,
  // and stepping past that end stops the loop. For "./a//b/./c" the parts are ".", "a", "", "b",
  // ".", "c" and the result is ".", "a", "b", "c".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    // A "." survives only as the first non-empty part of a relative path; for "/./a" out already
    // holds "/", so it goes.
    if (!part.empty() && !(part == "." && !(first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

// Adds a slash only when the parent lacks one, so join("/", "a") and join("", "a") both give "/a".
std::string join(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The path without its last component, and that component; none for the root.
struct Split {
  std::string parent;
  std::string name;
};
// "/a/b" gives "/a" and "b", "/a" gives "/" and "a"; "/" and a trailing slash give none, which
// ends canonical_normal's recursion.
std::optional<Split> split_last(std::string_view normal) {
  const std::size_t slash = normal.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = normal.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return Split{slash == 0 ? std::string("/") : std::string(normal.substr(0, slash)), std::string(name)};
}

// realpath succeeds only for an existing path. On ENOENT the last component is split off, the
// parent resolved the same way and the name appended: with /x a link to /y and /x/p/q missing, the
// result is /y/p/q.
Result<std::string> canonical_normal(const std::string& normal) {
  char resolved[PATH_MAX];
  if (::realpath(normal.c_str(), resolved) != nullptr) return std::string(resolved);
  const int error = errno;
  if (error != ENOENT) return fail(system_error(error));
  struct stat st {};
  // A link whose target is missing also gives ENOENT; lstat tells it apart, so the path is refused
  // rather than completed with the link's own name.
  if (::lstat(normal.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(std::string(kDanglingLink));
  const std::optional<Split> split = split_last(normal);
  if (!split) return fail(system_error(error));
  auto parent = canonical_normal(split->parent);
  if (!parent) return parent;
  return join(*parent, split->name);
}

// Only A to Z are folded; every other byte, including UTF-8 sequences, must match exactly.
bool ascii_equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Creates the directory and its missing ancestors, each new one 0700; existing ones stay as they are.
Result<void> create_all(const std::string& path) {
  std::string partial;
  // partial grows one component at a time from "/"; mkdir's mode is still reduced by the process
  // umask.
  for (const std::string_view part : components(path)) {
    partial = part == "/" ? std::string("/") : join(partial, part);
    if (part == "/") continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    // stat follows links, so an existing link to a directory counts as present; an existing
    // non-directory is reported as ENOTDIR rather than EEXIST.
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(std::string(kCreateProfile) + system_error(error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

// The profile must be the user's own; write access for others is taken away. Checked on the open
// directory itself so that a swap of the path in between changes nothing.
Result<void> make_private(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, O_DIRECTORY when it
  // is no directory.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kCreateProfile) + system_error(errno));
  struct stat st {};
  Result<void> result;
  if (::fstat(fd, &st) != 0) {
    result = fail(std::string(kCreateProfile) + system_error(errno));
  } else if (st.st_uid != ::geteuid()) {
    result = fail(std::string(kForeignProfile));
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd, 0700) != 0) {
    result = fail(std::string(kCreateProfile) + system_error(errno));
  }
  ::close(fd);
  return result;
}

}  // namespace

Result<std::string> canonical_location(std::string_view path) {
  if (path.empty() || path[0] != '/') return fail(std::string(kAbsoluteWithoutTraversal));
  std::string normal;
  for (const std::string_view part : components(path)) {
    // Any ".." refuses the path before the filesystem is asked, so "/a/../b" fails even where it
    // names an existing place.
    if (part == "..") return fail(std::string(kAbsoluteWithoutTraversal));
    normal = part == "/" ? std::string("/") : join(normal, part);
  }
  return canonical_normal(normal);
}

// Whole components are compared, so "/data/App Dev" does not start with "/data/App", while
// "/Data/app/x" does.
bool starts_with_path(std::string_view path, std::string_view prefix) {
  const auto p = components(path);
  const auto q = components(prefix);
  if (q.size() > p.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (!ascii_equal_fold(p[i], q[i])) return false;
  }
  return true;
}

Result<std::string> guarded_profile(std::string_view profile, std::string_view data_directory) {
  auto canonical = canonical_location(profile);
  if (!canonical) return fail(std::string(kChooseAbsolute) + canonical.error());
  auto data = canonical_location(data_directory);
  if (!data) return fail(data.error());
  for (const std::string_view name : kReservedFolders) {
    // Each reserved folder is resolved the same way, so a missing one is still compared by its
    // canonical parent.
    auto reserved = canonical_location(join(*data, name));
    if (!reserved) return fail(reserved.error());
    // Checked both ways: a profile inside a reserved folder, a reserved folder inside the profile,
    // and equal paths are all refused.
    if (starts_with_path(*canonical, *reserved) || starts_with_path(*reserved, *canonical)) {
      return fail(std::string(kOwnProfile));
    }
  }
  return canonical;
}

Result<std::string> launch_profile(const shell::Launch& options, std::string_view default_profile,
                                   std::string_view data_directory) {
  auto guarded = guarded_profile(options.profile_override ? std::string_view(*options.profile_override)
                                                          : default_profile,
                                 data_directory);
  if (!guarded) return guarded;
  // Creation comes only after the first guard, so no directory is made inside a reserved folder.
  if (auto created = create_all(*guarded); !created) return fail(created.error());
  if (auto owned = make_private(*guarded); !owned) return fail(owned.error());
  // Checked again because links in the now existing path are resolved, where the first pass could
  // only append the missing tail.
  return guarded_profile(*guarded, data_directory);
}

std::array<std::uint8_t, 16> webview_store_identifier(std::string_view canonical_profile,
                                                      std::string_view bundle_identifier) {
  static constexpr std::string_view kTag = "quillmere:webview-store:v1";
  std::string input;
  input.reserve(kTag.size() + bundle_identifier.size() + canonical_profile.size() + 2);
  input.append(kTag);
  // NUL separators keep the fields apart, so bundle "ab" with profile "c" hashes differently from
  // "a" with "bc".
  input.push_back('\0');
  input.append(bundle_identifier);
  input.push_back('\0');
  input.append(canonical_profile);
  std::uint8_t digest[32];
  qm_credentials_identity_hash(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), digest);
  std::array<std::uint8_t, 16> out{};
  // Keeps the first 16 of the 32 digest bytes.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  // Sets the top nibble of byte 6 to 8, the UUID version, and the top two bits of byte 8 to binary
  // 10, the variant.
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x80);
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
  return out;
}

}  // namespace qm::profile
