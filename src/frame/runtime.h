#pragma once
// Which local Astro development servers a preview may show, and whether a page belongs to one.
//
// The local Desktop service reports its open project and the development server it runs for it
// (the primary runtime); it may also register one draft server. The admission keeps both and a
// generation that counts every change of project or primary, so that work begun under an older
// state can tell it went stale. Everything here is pure: the caller holds the admission's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace qm::frame {

inline constexpr std::string_view kDraftOriginExpected = "Expected the exact origin of the local draft preview.";
inline constexpr std::string_view kDraftNotOwned = "The selected project does not own this draft preview.";
inline constexpr std::string_view kDraftTaken = "Close the previous draft preview before opening another.";

// The longest URL or project root the preview accepts.
inline constexpr std::size_t kMaxUrlBytes = 4096;

// One admitted local runtime. Equal when all three texts are equal byte for byte.
struct Runtime {
  std::string project_root;  // absolute path of the project that owns the server
  std::string origin;        // "http://127.0.0.1:PORT", no path, no trailing slash
  std::string base_path;     // the served path without trailing "/": "" or "/docs"; always "" for a draft

  bool operator==(const Runtime&) const = default;

  // The URL is on this runtime's origin, over plain http, with no user name or password.
  bool includes(const url::Url& url) const;
  // The runtime's landing page: its base path (with at most one "/" after it), no query, no fragment.
  bool is_landing(const url::Url& url) const;
  // A page of the site itself: under the base path and not under the reserved "_quillmere" segment.
  bool is_site_document(const url::Url& url) const;
  // A generated island page: "<base>/_quillmere/island" with a single "token=<uuid>" query.
  bool is_generated_island(const url::Url& url) const;
};

namespace runtime {
// The owned local preview URL rule: an absolute http URL on 127.0.0.1 with an explicit port from
// 1 to 65535 that the message contract's URL rule also accepts; none otherwise.
std::optional<url::Url> loopback(std::string_view text);
}  // namespace runtime

// The project, primary and draft runtimes the preview may show, with the admission generation.
class RuntimeAdmission {
 public:
  // Takes the argument of "desktop:state-changed"; answers whether the generation changed.
  bool observe(const json::Value& state);
  Result<void> register_draft(std::string_view project_root, std::string_view origin);
  // Whether a draft was removed.
  bool revoke_draft(std::string_view project_root, std::string_view origin);

  // The primary when it includes the URL, else the draft when it does, else none.
  std::optional<Runtime> owner(const url::Url& url) const;
  bool contains(const Runtime& runtime) const;
  bool is_primary(const Runtime& runtime) const;
  std::optional<std::uint64_t> primary_generation(const Runtime& runtime) const;
  // The generation when the primary belongs to that project and the URL is a page under its base path.
  std::optional<std::uint64_t> primary_build_epoch(std::string_view project_root, const url::Url& url) const;

  const std::optional<std::string>& root() const { return root_; }
  const std::optional<Runtime>& primary() const { return primary_; }
  const std::optional<Runtime>& draft() const { return draft_; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::optional<std::string> root_;
  std::optional<Runtime> primary_;
  std::optional<Runtime> draft_;
  std::uint64_t generation_ = 0;
};

}  // namespace qm::frame
