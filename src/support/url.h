#pragma once
// A strict parser for the part of the WHATWG URL Standard that this program needs: absolute URLs
// (no base URL) with special schemes (http, https, ws, wss, ftp, file) and other schemes such as
// "vremo:" and "quillmere:". Its output is compared with Node's URL class by a test.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::url {

struct Url {
  std::string href;      // the serialised URL
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;  // serialised host ("localhost", "127.0.0.1", "[::1]"); none when the URL has no host
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;      // serialised path ("/vremo.html"), or the opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
};

// Parses `input` as an absolute URL; none when the standard's parser reports failure.
std::optional<Url> parse(std::string_view input);

}  // namespace qm::url
