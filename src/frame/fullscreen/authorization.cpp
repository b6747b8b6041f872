/*
 * Parses the four fullscreen host-calls into a Command, checks a named scope against the admitted
 * primary runtime and the live frame, and turns a site-document URL back into its route. Open and
 * State share one scope check. Close must have no arguments, and Revoke must have exactly one
 * lease string.
 */
#include "frame/fullscreen/authorization.h"

#include <charconv>

namespace qm::frame::fullscreen::authorization {
namespace {

std::optional<Scope> scope(const json::Array& args) {
  if (args.size() != 2 || !args[0].is_string() || !args[1].is_string()) return std::nullopt;
  const std::string_view root = args[0].get_string();
  const std::string_view page = args[1].get_string();
  // The root must be an absolute path with no NUL byte, within kMaxUrlBytes. The page must be
  // within the same limit and be accepted by runtime::loopback.
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string_view::npos || root.size() > kMaxUrlBytes) {
    return std::nullopt;
  }
  if (page.size() > kMaxUrlBytes) return std::nullopt;
  auto url = runtime::loopback(page);
  if (!url) return std::nullopt;
  return Scope{std::string(root), std::move(*url)};
}

}  // namespace

std::optional<std::uint64_t> lease_number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Overflow, trailing characters and zero are all refused here.
  if (error != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  // Formatting the number back must give the same text: no sign, no leading zero.
  if (std::to_string(n) != text) return std::nullopt;
  return n;
}

std::optional<Command> parse(std::string_view channel, const json::Array& args) {
  if (channel == kOpen || channel == kState) {
    auto named = scope(args);
    if (!named) return std::nullopt;
    return Command{channel == kOpen ? Command::Kind::Open : Command::Kind::State, std::move(*named), 0};
  }
  if (channel == kClose) {
    if (!args.empty()) return std::nullopt;
    return Command{Command::Kind::Close, std::nullopt, 0};
  }
  if (channel == kRevoke) {
    if (args.size() != 1 || !args[0].is_string()) return std::nullopt;
    const auto n = lease_number(args[0].get_string());
    if (!n) return std::nullopt;
    return Command{Command::Kind::Revoke, std::nullopt, *n};
  }
  // Any other channel is not a fullscreen command.
  return std::nullopt;
}

std::pair<bool, std::uint64_t> admit(const RuntimeAdmission& admission, const Scope& scope, const Runtime& live,
                                     std::string_view current_url) {
  // The generation is returned even on refusal, so callers can tell which admission they were
  // checked against.
  const std::uint64_t generation = admission.generation();
  const auto& primary = admission.primary();
  if (!primary || *primary != live || scope.root != primary->project_root || !primary->is_landing(scope.url)) {
    return {false, generation};
  }
  const auto current = url::parse(current_url);
  // Admitted only when the scope matches and the live frame's current URL parses and is a site
  // document of the primary.
  return {current && primary->is_site_document(*current), generation};
}

std::optional<std::string> route(const Runtime& runtime, const url::Url& url) {
  if (!runtime.is_site_document(url)) return std::nullopt;
  std::string out = url.path;
  if (url.query) out += "?" + *url.query;
  // Example: path "/blog/", query "a=1" and a present but empty fragment give "/blog/?a=1#".
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace qm::frame::fullscreen::authorization
