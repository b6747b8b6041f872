/*
 * Decides whether a URL belongs to an admitted local runtime and what kind of page it is, and
 * keeps the admission state. Every path test first passes examinable, which checks the size cap
 * and the origin, and then compares the URL's path with the runtime's base path. is_site_document
 * reads the path through DecodedPath, so an escaped reserved segment is caught as well.
 * RuntimeAdmission::observe derives the project root and the primary runtime from each state
 * report and raises the generation when either changes. Drafts are registered and revoked
 * separately and are dropped whenever the root changes.
 */
#include "frame/runtime.h"

#include <algorithm>
#include <cctype>

#include "contract/validation.h"

namespace qm::frame {

namespace {

constexpr std::string_view kReserved = "_quillmere";

bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Precondition: c has passed hex, or the result means nothing. Digits map directly and letters of
// either case map to 10 to 15, so 'F' and 'f' both give 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// The path tests look only at pages of this runtime whose URL is not oversized.
bool examinable(const Runtime& runtime, const url::Url& url) {
  return url.href.size() <= kMaxUrlBytes && runtime.includes(url);
}

// Reads a path one byte at a time with every "%XX" standing for the byte it encodes.
class DecodedPath {
 public:
  enum class Kind { Byte, End, Malformed };
  struct Next {
    Kind kind;
    char byte = 0;
  };
  explicit DecodedPath(std::string_view path) : path_(path) {}
  // Malformed when a '%' is not followed by two hex digits inside the path, which includes a '%'
  // in either of the last two positions. The cursor then stays where it is, so callers must stop
  // at the first result that is not Byte. For example, "%5F" gives 5*16+15 = 95, which is '_'.
  Next next() {
    if (at_ >= path_.size()) return {Kind::End};
    const char c = path_[at_];
    if (c != '%') {
      ++at_;
      return {Kind::Byte, c};
    }
    if (at_ + 2 >= path_.size() || !hex(path_[at_ + 1]) || !hex(path_[at_ + 2])) return {Kind::Malformed};
    const char decoded = static_cast<char>(hex_value(path_[at_ + 1]) * 16 + hex_value(path_[at_ + 2]));
    at_ += 3;
    return {Kind::Byte, decoded};
  }

 private:
  std::string_view path_;
  std::size_t at_ = 0;
};

// The token of a generated island page: 36 characters, "-" at 8, 13, 18 and 23, hex elsewhere.
bool island_token(std::string_view token) {
  if (token.size() != 36) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? token[i] != '-' : !hex(token[i])) return false;
  }
  return true;
}

const json::Value* member(const json::Value& value, std::string_view key) {
  const auto* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

std::optional<std::string_view> text_member(const json::Value* value, std::string_view key) {
  if (!value) return std::nullopt;
  const auto* found = member(*value, key);
  const auto* text = found ? found->if_string() : nullptr;
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string> project_root(const json::Value& state) {
  const auto root = text_member(member(state, "project"), "root");
  // A usable root is absolute, non-empty, within the URL cap and free of NUL; anything else leaves
  // the admission with no root and therefore no primary.
  if (!root || root->empty() || root->size() > kMaxUrlBytes || root->front() != '/' ||
      root->find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(*root);
}

std::optional<Runtime> primary_runtime(const json::Value& state, const std::optional<std::string>& root) {
  if (!root) return std::nullopt;
  if (text_member(&state, "phase") != std::optional<std::string_view>("running")) return std::nullopt;
  const auto text = text_member(&state, "url");
  if (!text) return std::nullopt;
  const auto url = runtime::loopback(*text);
  if (!url) return std::nullopt;
  std::string base = url->path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Runtime{*root, url::origin(*url), std::move(base)};
}

}  // namespace

bool Runtime::includes(const url::Url& url) const {
  return url.scheme == "http" && url.username.empty() && url.password.empty() && url::origin(url) == origin;
}

bool Runtime::is_landing(const url::Url& url) const {
  if (!examinable(*this, url)) return false;
  const bool at_base = url.path == base_path || url.path == base_path + "/";
  return at_base && !url.query && !url.fragment;
}

bool Runtime::is_site_document(const url::Url& url) const {
  if (!examinable(*this, url)) return false;
  const std::string_view path = url.path;
  if (path == base_path) return true;
  // Apart from the base itself, the base must be followed by '/', so "/docsx" is not treated as
  // lying under "/docs".
  if (!path.starts_with(base_path) || path.size() <= base_path.size() || path[base_path.size()] != '/') return false;
  DecodedPath rest(path.substr(base_path.size()));
  auto next = rest.next();
  while (next.kind == DecodedPath::Kind::Byte && next.byte == '/') next = rest.next();
  // A differing byte, the end of the path or a malformed escape before all ten reserved bytes have
  // matched means the page is an ordinary site page.
  for (const char expected : kReserved) {
    if (next.kind != DecodedPath::Kind::Byte || next.byte != expected) return true;
    next = rest.next();
  }
  // A full match is reserved only as a whole segment: "/_quillmere" and "/_quillmere/x" are not
  // site documents, while "/_quillmerex" is.
  return !(next.kind == DecodedPath::Kind::End || (next.kind == DecodedPath::Kind::Byte && next.byte == '/'));
}

bool Runtime::is_generated_island(const url::Url& url) const {
  if (!examinable(*this, url)) return false;
  // The island path is compared without decoding. The query must be exactly "token=" followed by
  // the 36-character token, so any extra parameter fails.
  const std::string island = base_path + "/_quillmere/island";
  if (url.path != island && url.path != island + "/") return false;
  if (url.fragment || !url.query) return false;
  constexpr std::string_view kToken = "token=";
  return url.query->starts_with(kToken) && island_token(std::string_view(*url.query).substr(kToken.size()));
}

namespace runtime {

std::optional<url::Url> loopback(std::string_view text) {
  auto url = url::parse(text);
  if (!url) return std::nullopt;
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  const std::string_view href = url->href;
  if (!href.starts_with(kPrefix)) return std::nullopt;
  const std::size_t digits_end = href.find_first_not_of("0123456789", kPrefix.size());
  if (digits_end == std::string_view::npos || href[digits_end] != '/') return std::nullopt;
  const std::string_view digits = href.substr(kPrefix.size(), digits_end - kPrefix.size());
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (const char c : digits) port = port * 10 + static_cast<unsigned>(c - '0');
  if (port < 1 || port > 65535) return std::nullopt;
  // Besides the raw prefix test, the contract's URL rule and the parsed scheme and host must
  // accept the URL as well.
  if (!contract::validation::parse_url(href)) return std::nullopt;
  if (url->scheme != "http" || url->host != std::optional<std::string>("127.0.0.1")) return std::nullopt;
  return url;
}

}  // namespace runtime

bool RuntimeAdmission::observe(const json::Value& state) {
  auto root = project_root(state);
  auto primary = primary_runtime(state, root);
  bool changed = false;
  // A change of project drops the draft along with any work begun under the old state, while a
  // change of primary alone keeps the draft. Either way the generation rises by one per call, and
  // both new values are stored even when nothing changed.
  if (root != root_) {
    ++generation_;
    draft_.reset();
    changed = true;
  } else if (primary != primary_) {
    ++generation_;
    changed = true;
  }
  root_ = std::move(root);
  primary_ = std::move(primary);
  return changed;
}

Result<void> RuntimeAdmission::register_draft(std::string_view project_root, std::string_view origin) {
  const auto url = runtime::loopback(origin);
  // The text must equal its own URL's origin, so a text carrying more than the origin fails here.
  if (!url || url::origin(*url) != origin) return fail(std::string(kDraftOriginExpected));
  // A draft must belong to the current project and must not share the primary's origin.
  if (!root_ || *root_ != project_root || (primary_ && primary_->includes(*url))) {
    return fail(std::string(kDraftNotOwned));
  }
  Runtime draft{std::string(project_root), std::string(origin), std::string()};
  // Registering the same draft again succeeds, while a different draft fails until the held one is
  // revoked. Registration never changes the generation.
  if (draft_ && *draft_ != draft) return fail(std::string(kDraftTaken));
  draft_ = std::move(draft);
  return {};
}

bool RuntimeAdmission::revoke_draft(std::string_view project_root, std::string_view origin) {
  // Only the exact project and origin remove the draft; any other pair leaves it in place.
  if (!draft_ || draft_->project_root != project_root || draft_->origin != origin) return false;
  draft_.reset();
  return true;
}

std::optional<Runtime> RuntimeAdmission::owner(const url::Url& url) const {
  // The primary is checked first, so it wins if both runtimes ever share an origin.
  if (primary_ && primary_->includes(url)) return primary_;
  if (draft_ && draft_->includes(url)) return draft_;
  return std::nullopt;
}

bool RuntimeAdmission::contains(const Runtime& runtime) const {
  return (primary_ && *primary_ == runtime) || (draft_ && *draft_ == runtime);
}

bool RuntimeAdmission::is_primary(const Runtime& runtime) const { return primary_ && *primary_ == runtime; }

std::optional<std::uint64_t> RuntimeAdmission::primary_generation(const Runtime& runtime) const {
  if (!is_primary(runtime)) return std::nullopt;
  return generation_;
}

std::optional<std::uint64_t> RuntimeAdmission::primary_build_epoch(std::string_view project_root,
                                                                   const url::Url& url) const {
  if (!primary_ || primary_->project_root != project_root || !primary_->includes(url)) return std::nullopt;
  const std::string& base = primary_->base_path;
  // This is the same under-the-base test as for site documents, but without excluding the reserved
  // segment or applying the URL size cap.
  const bool under = url.path == base || (url.path.starts_with(base) && url.path.size() > base.size() &&
                                          url.path[base.size()] == '/');
  if (!under) return std::nullopt;
  return generation_;
}

}  // namespace qm::frame
