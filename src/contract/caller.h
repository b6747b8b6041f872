#pragma once
// Who sent a request that is forwarded to the service.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace qm::contract::caller {

enum class FrameKind {
  Main,      // "main": the webview's top frame
  Subframe,  // "subframe"
};

std::string_view frame_kind_name(FrameKind frame);

struct HostCaller {
  std::string webview;
  FrameKind frame = FrameKind::Main;
  std::string url;
  std::string window;

  bool operator==(const HostCaller&) const = default;
  // Webview and window labels pass the identifier rule and the URL passes the URL rule.
  bool is_valid() const;
};

// Object or four-element array; unknown, missing or repeated members refused.
std::optional<HostCaller> read_host_caller(const json::Value& v);
// Appends compact JSON, members in declaration order.
void write_host_caller(std::string& out, const HostCaller& caller);

// The shell page's identity, the only caller the native side builds.
HostCaller shell_caller();

}  // namespace qm::contract::caller
