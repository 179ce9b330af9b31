// The "gpu" log category of the SDK's graphics code.
#pragma once

#include <string_view>

#include "duv/logging.h"

namespace duv::graphics {

// Logs an error line on "gpu", with the caller's source location.  (The
// builtins rather than std::source_location: clang 14 with libstdc++ lacks
// the latter.)
void LogGpuError(std::string_view message, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE(), const char* function = __builtin_FUNCTION());

// A line on "gpu" at any level; `GpuLogs` tells first whether it is written,
// so that a caller formats only lines that will be.
bool GpuLogs(LogLevel level);
void LogGpu(LogLevel level, std::string_view message, const char* file = __builtin_FILE(),
            int line = __builtin_LINE(), const char* function = __builtin_FUNCTION());

}  // namespace duv::graphics
