#pragma once
// The application's configuration, fixed at build time: names, version, the page policy and the
// embedded front end. Built once, on a thread of its own, before anything else runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::shell {

// One file of the embedded front end, keyed by its absolute path under the application's scheme.
struct Asset {
  std::string_view path;          // "/vremo.html"
  const char* content_type;       // a NUL-terminated literal: "text/html; charset=utf-8"
  std::span<const std::uint8_t> bytes;
};

// The text of the asset at an absolute path among `assets`; empty when there is none.
inline std::string_view asset_text(std::span<const Asset> assets, std::string_view path) {
  for (const Asset& asset : assets) {
    if (asset.path == path) return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
  }
  return {};
}

inline constexpr std::string_view kProductName = "Quillmere Desktop Vremo Candidate";
inline constexpr std::string_view kVersion = "0.1.0";

// The one policy of every embedded HTML page, sent as its Content-Security-Policy header. Frames may
// come only from the page's own origin and from loopback runtimes over plain http (the editor's
// plug-in frames); https frames and form submissions are refused.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' https: http://127.0.0.1:* blob: data:; font-src 'self' blob: data:; "
    "connect-src 'self'; object-src 'none'; frame-src 'self' http://127.0.0.1:*; base-uri 'none'; "
    "form-action 'none'";

struct Context {
  std::string product_name;
  std::string version;
  std::string bundle_identifier;
  std::string content_security_policy;
  std::span<const Asset> assets;
  // "sha256-..." sources added to script-src of every HTML page. Our shell injects its scripts as
  // user scripts, which page policies do not govern, so there are none.
  std::vector<std::string> script_hashes;

  // The asset at an absolute path, or none.
  const Asset* find_asset(std::string_view path) const;
  // The header policy of an HTML page: the configured policy with the script hashes in script-src.
  const std::string& page_policy() const { return page_policy_; }

  std::string page_policy_;
};

// Builds the configuration. Throws when the embedded front end is unusable (an asset path that is
// not absolute, or one given twice).
Context generated_context(std::span<const Asset> assets, std::string_view bundle_identifier);

// What building the configuration on its own thread came to.
struct ThreadRefused {
  int error = 0;  // the system's reason
};
struct BuildPanicked {};
using ContextOutcome = std::variant<Context, ThreadRefused, BuildPanicked>;

// Stack of the configuration thread: the generated configuration is built with deep recursion in
// mind, so it gets far more than a default thread.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "generated vremo context creation";

// Runs `build` on a new thread with an 8 MiB stack and joins it at once. An exception leaving
// `build` is BuildPanicked.
ContextOutcome build_on_own_thread(const std::function<Context()>& build);

// The lines written when the configuration cannot be built (status 101).
inline constexpr std::string_view kThreadRefusedText = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextPanicked = "the generated Vremo `Context` panicked during creation";
inline constexpr int kPanicStatus = 101;

}  // namespace qm::shell
