#include "files/project_publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "support/wire.h"

namespace qm::broker::project_publish {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Result<void> changed() { return fail(std::string(kChanged)); }

bool alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The named parts of a path; repeated and trailing separators do not count.
std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<Publication> Publication::read(const json::Value& value) {
  static constexpr std::array<std::string_view, 6> kNames = {"parent",          "parentIdentity", "stage",
                                                             "stageIdentity",   "projectIdentity", "slug"};
  const auto m = wire::structure(value, kNames);
  if (!m) return std::nullopt;
  auto parent = wire::string((*m)[0]);
  const auto parent_identity = folder_identity::read((*m)[1]);
  auto stage = wire::string((*m)[2]);
  const auto stage_identity = folder_identity::read((*m)[3]);
  const auto project_identity = folder_identity::read((*m)[4]);
  auto slug = wire::string((*m)[5]);
  if (!parent || !parent_identity || !stage || !stage_identity || !project_identity || !slug) return std::nullopt;
  return Publication{std::move(*parent), *parent_identity, std::move(*stage),
                     *stage_identity,    *project_identity, std::move(*slug)};
}

bool Publication::valid() const {
  return folder_identity::valid_path(parent) && stage_name(stage) && project_publish::slug(slug);
}

bool slug(std::string_view text) {
  if (text.empty() || text.size() > kMaxSlugBytes || text.front() == '-' || text.back() == '-') return false;
  char previous = '\0';
  for (const char c : text) {
    const bool lower = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!lower && c != '-') return false;
    if (c == '-' && previous == '-') return false;
    previous = c;
  }
  // Names that some systems keep for devices: a project under one could not be copied there.
  for (const std::string_view reserved : {"con", "prn", "aux", "nul"}) {
    if (text == reserved) return false;
  }
  return !(text.size() == 4 && (text.starts_with("com") || text.starts_with("lpt")) && text[3] >= '0' &&
           text[3] <= '9');
}

bool stage_name(std::string_view text) {
  if (text.size() != kStageBytes || !text.starts_with(kStagePrefix)) return false;
  for (const char c : text.substr(kStagePrefix.size())) {
    if (!alphanumeric(c)) return false;
  }
  return true;
}

bool matches(const Identity& identity, int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && folder_identity::matches(identity, status);
}

Result<Fd> open_child(int folder, const std::string& name) {
  Fd child(::openat(folder, name.c_str(), kFolderFlags));
  if (!child) return fail(std::string(kChanged));
  return child;
}

bool current_path(const std::string& path, int descriptor, const Identity& identity) {
  if (!folder_identity::has_parent(path)) return false;
  const std::unique_ptr<char, decltype(&::free)> canonical(::realpath(path.c_str(), nullptr), &::free);
  if (!canonical || parts(canonical.get()) != parts(path)) return false;
  if (!matches(identity, descriptor)) return false;
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && folder_identity::matches(identity, status);
}

Result<void> publish(const json::Value& value) {
  const auto publication = Publication::read(value);
  if (!publication || !publication->valid()) return changed();
  const Publication& p = *publication;
  Fd parent(::open(p.parent.c_str(), kFolderFlags));
  if (!parent) return changed();
  auto stage = open_child(parent.get(), p.stage);
  if (!stage) return changed();
  auto project = open_child(stage->get(), p.slug);
  if (!project) return changed();
  if (!matches(p.stage_identity, stage->get()) || !matches(p.project_identity, project->get())) return changed();
  // One file system, so that the move is a rename and never a copy.
  if (p.parent_identity.device != p.stage_identity.device || p.stage_identity.device != p.project_identity.device) {
    return changed();
  }
  // The service made the staging folder private; any other mode means someone else made it.
  struct stat stage_status {};
  if (::fstat(stage->get(), &stage_status) != 0 || (stage_status.st_mode & 0777) != 0700) return changed();
  if (!current_path(p.parent, parent.get(), p.parent_identity)) return changed();
  // From the descriptors, not the paths: a component renamed since the checks cannot redirect
  // the move. A file system that refuses the exclusive rename refuses the publication.
  if (::renameat2(stage->get(), p.slug.c_str(), parent.get(), p.slug.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? fail(std::string(kNameTaken)) : changed();
  }
  // The rename is done; a failed flush cannot undo it.
  (void)::fsync(parent.get());
  return {};
}

}  // namespace qm::broker::project_publish
