#pragma once
// Who sent a request that is forwarded to the service.
#include <optional>
#include <string>

#include "support/json.h"

namespace qm::contract::caller {

enum class FrameKind { Main, Subframe };

struct HostCaller {
  std::string webview;
  FrameKind frame = FrameKind::Main;
  std::string url;
  std::string window;

  bool operator==(const HostCaller&) const = default;
  bool is_valid() const;
};

std::optional<HostCaller> read_host_caller(const json::Value& v);
// Appends compact JSON, members in declaration order.
void write_host_caller(std::string& out, const HostCaller& caller);

// The shell page's identity, the only caller the native side builds.
HostCaller shell_caller();

}  // namespace qm::contract::caller
