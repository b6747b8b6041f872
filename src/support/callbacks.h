#pragma once
// The answers native operations hand back to their callers: a unit (success or a sentence) or a
// JSON value (or a sentence). Each callback is called exactly once.
#include <functional>

#include "support/json.h"
#include "support/result.h"

namespace qm {

using UnitCallback = std::function<void(Result<void>)>;
using ValueCallback = std::function<void(Result<json::Value>)>;

}  // namespace qm
