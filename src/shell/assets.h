#pragma once
// The embedded front end, built by the front end's build into frontend/dist and generated into the executable.
#include <span>
#include <string_view>

#include "shell/context.h"

namespace qm::shell {

std::span<const Asset> embedded_assets();

// The text of the embedded asset at an absolute path; empty when there is none.
inline std::string_view embedded_text(std::string_view path) { return asset_text(embedded_assets(), path); }

}  // namespace qm::shell
