#pragma once
// Publishing a project the local Desktop service generated: the project folder is moved out of its
// private staging folder into the parent the user chose, under its final name, in one step that
// never replaces anything. Every folder involved is named by path and identity and re-checked
// through descriptors opened from the parent's, so a folder swapped, moved or replaced by a link in
// the meantime stops the publication before anything moves.
#include <optional>
#include <string>
#include <string_view>

#include "support/fd.h"
#include "support/folder_identity.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::broker::project_publish {

using folder_identity::Identity;

inline constexpr std::string_view kChanged =
    "The generated folders changed. Check the selected location before trying again.";
inline constexpr std::string_view kNameTaken =
    "A file or folder already has this project name. Choose another name or location.";

// The staging folder's name: this prefix and 6 ASCII letters or digits.
inline constexpr std::string_view kStagePrefix = ".quillmere-create-";
inline constexpr std::size_t kStageBytes = 24;
// Longest project name: one folder name that every file system and URL path takes as it is.
inline constexpr std::size_t kMaxSlugBytes = 63;

// The one argument of "native:publish-generated-project": {parent, parentIdentity, stage,
// stageIdentity, projectIdentity, slug} or the six values in that order.
struct Publication {
  std::string parent;
  Identity parent_identity;
  std::string stage;
  Identity stage_identity;
  Identity project_identity;
  std::string slug;

  // The members' types and the identities' ranges; none also for an unknown key.
  static std::optional<Publication> read(const json::Value& value);
  // The names' rules: the parent path, the staging folder's name and the slug.
  bool valid() const;
};

// 1 to 63 bytes of lower-case ASCII letters and digits in groups joined by single hyphens, and no
// reserved device name ("con", "prn", "aux", "nul", "com0".."com9", "lpt0".."lpt9").
bool slug(std::string_view text);
// ".quillmere-create-" and 6 ASCII letters or digits.
bool stage_name(std::string_view text);

// The descriptor's file is a folder with this identity; false when its status cannot be read.
bool matches(const Identity& identity, int descriptor);
// `name` in the folder, opened as a folder without following a link.
Result<Fd> open_child(int folder, const std::string& name);
// `path` still names the folder held by `descriptor`: it is absolute with a parent, canonical
// component by component (no link, "." or ".." anywhere), and both the descriptor and the path's
// own status (a folder, not a link) carry the identity.
bool current_path(const std::string& path, int descriptor, const Identity& identity);

// The whole operation, on a worker thread: nothing on success; kNameTaken when something already
// has the slug in the parent; kChanged for anything else. Nothing on disk changes unless the
// final rename succeeds.
Result<void> publish(const json::Value& value);

}  // namespace qm::broker::project_publish
