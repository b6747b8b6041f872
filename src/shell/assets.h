#pragma once
// The embedded front end, generated at build time from frontend/public into the executable.
#include <span>

#include "shell/context.h"

namespace qm::shell {

std::span<const Asset> embedded_assets();

}  // namespace qm::shell
