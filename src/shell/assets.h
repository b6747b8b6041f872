#pragma once
// The embedded front end, built by the front end's build into frontend/dist and generated into the executable.
#include <span>
#include <string_view>

#include "shell/context.h"

namespace qm::shell {

std::span<const Asset> embedded_assets();

// The text of the embedded asset at an absolute path; empty when there is none.
inline std::string_view embedded_text(std::string_view path) {
  for (const Asset& asset : embedded_assets()) {
    if (asset.path == path) return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
  }
  return {};
}

}  // namespace qm::shell
