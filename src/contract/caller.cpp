/*
 * Reads, writes and checks the identity of the page behind a forwarded request. read_host_caller
 * checks only member types and the frame name. is_valid applies the identifier and URL rules
 * separately, and the frame takes no part in that check.
 */
#include "contract/caller.h"

#include <array>

#include "contract/validation.h"
#include "support/app_url.h"
#include "support/wire.h"

namespace qm::contract::caller {
namespace {

constexpr std::array<std::string_view, 4> kMembers = {"webview", "frame", "url", "window"};

std::optional<FrameKind> read_frame_kind(const json::Value* v) {
  if (!v) return std::nullopt;
  const auto name = wire::enum_name(*v);
  // Only the exact names main and subframe read; any other name, or a value that enum_name
  // refuses, gives none.
  if (!name) return std::nullopt;
  if (*name == "main") return FrameKind::Main;
  if (*name == "subframe") return FrameKind::Subframe;
  return std::nullopt;
}

}  // namespace

// Any value other than Main is written as subframe.
std::string_view frame_kind_name(FrameKind frame) { return frame == FrameKind::Main ? "main" : "subframe"; }

bool HostCaller::is_valid() const {
  return validation::identifier(webview) && validation::identifier(window) &&
         validation::parse_url(url).has_value();
}

std::optional<HostCaller> read_host_caller(const json::Value& v) {
  const auto m = wire::structure(v, kMembers);
  if (!m) return std::nullopt;
  auto webview = wire::string((*m)[0]);
  const auto frame = read_frame_kind((*m)[1]);
  auto url = wire::string((*m)[2]);
  auto window = wire::string((*m)[3]);
  if (!webview || !frame || !url || !window) return std::nullopt;
  return HostCaller{std::move(*webview), *frame, std::move(*url), std::move(*window)};
}

void write_host_caller(std::string& out, const HostCaller& caller) {
  out += "{\"webview\":";
  json::write_string(out, caller.webview);
  out += ",\"frame\":";
  json::write_string(out, frame_kind_name(caller.frame));
  out += ",\"url\":";
  json::write_string(out, caller.url);
  out += ",\"window\":";
  json::write_string(out, caller.window);
  out += '}';
}

HostCaller shell_caller() {
  // Built from fixed values rather than read, so it does not pass through read_host_caller.
  return HostCaller{"shell", FrameKind::Main, std::string(app_url::kPage), "desktop"};
}

}  // namespace qm::contract::caller
