#pragma once
// The embedded front end, built by the front end's build into frontend/dist and generated into the executable.
#include <span>

#include "shell/context.h"

namespace qm::shell {

std::span<const Asset> embedded_assets();

}  // namespace qm::shell
