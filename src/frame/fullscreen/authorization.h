#pragma once
// What the four fullscreen host-calls ask, and whether the live preview may answer them: the
// request's parse, the admission of a scope against the live frame, and the route a preview URL
// stands for. Pure: callers hold whatever locks the values came from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/runtime.h"
#include "support/json.h"
#include "support/url.h"

namespace qm::frame::fullscreen::authorization {

inline constexpr std::string_view kOpen = "native:preview-fullscreen-open";
inline constexpr std::string_view kState = "native:preview-fullscreen-state";
inline constexpr std::string_view kClose = "native:preview-fullscreen-close";
inline constexpr std::string_view kRevoke = "native:preview-fullscreen-revoke";

// The project and its landing page that an open or a state query names.
struct Scope {
  std::string root;
  url::Url url;
};

struct Command {
  enum class Kind : std::uint8_t { Open, State, Close, Revoke };
  Kind kind = Kind::Close;
  std::optional<Scope> scope;  // Open and State
  std::uint64_t lease = 0;     // Revoke: never 0
};

std::optional<Command> parse(std::string_view channel, const json::Array& args);

// The lease number of a revoke: the canonical decimal text of a non-zero unsigned 64-bit number.
std::optional<std::uint64_t> lease_number(std::string_view text);

// Whether the live frame (its runtime and current URL) is the admitted primary's and the scope names
// exactly its project and landing page; with the admission generation.
std::pair<bool, std::uint64_t> admit(const RuntimeAdmission& admission, const Scope& scope, const Runtime& live,
                                     std::string_view current_url);

// Path, then "?" and the query, then "#" and the fragment (each also when empty) of a site document
// of the runtime; none for any other URL.
std::optional<std::string> route(const Runtime& runtime, const url::Url& url);

}  // namespace qm::frame::fullscreen::authorization
