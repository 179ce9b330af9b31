// Logging hooks for the runtime's own test helpers.
#pragma once

#include <optional>

#include "duv/logging.h"

namespace duv {

// While set, every category logs from this level up, whatever the
// configuration says. Returns the previous override.
std::optional<LogLevel> SetLogLevelOverride(std::optional<LogLevel> level);

}  // namespace duv
