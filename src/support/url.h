#pragma once
// A strict parser for the part of the WHATWG URL Standard that this program needs: absolute URLs
// (no base URL) with special schemes (http, https, ws, wss, ftp, file) and other schemes such as
// "vremo:" and "quillmere:". Its output is compared with Node's URL class by a test.
//
// Written from the standard's basic URL parser (review draft 2026-02), without a base URL, a state
// override or a legacy encoding. Where it stops short of the standard it fails closed (none):
//  - a special URL's host that is not ASCII after percent-decoding, or that has a label beginning
//    with "xn--", is refused: we carry no IDNA (UTS #46) tables, and the program's hosts are
//    "localhost" and loopback addresses;
//  - input that is not valid UTF-8 is refused (the standard takes a string of Unicode scalar values;
//    every wire text is valid UTF-8 already, so this only closes the door on raw bytes).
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

// True for the standard's special schemes: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

// The ASCII serialisation of the URL's origin, as the standard and Node's `URL.origin` give it:
// "scheme://host[:port]" for ftp, http, https, ws and wss (and for a blob: URL whose path parses
// as an http or https URL); "null" for every opaque origin (file: and all other schemes).
std::string origin(const Url& url);

}  // namespace qm::url
