// The "gpu" log category of the SDK's graphics code.
#pragma once

#include <string_view>

namespace duv::graphics {

// Logs an error line on "gpu", with the caller's source location.  (The
// builtins rather than std::source_location: clang 14 with libstdc++ lacks
// the latter.)
void LogGpuError(std::string_view message, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE(), const char* function = __builtin_FUNCTION());

}  // namespace duv::graphics
