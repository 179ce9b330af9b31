// The "gpu" log category of the SDK's graphics code.
#pragma once

#include <source_location>
#include <string_view>

namespace duv::graphics {

// Logs an error line on "gpu", with the caller's source location.
void LogGpuError(std::string_view message,
                 std::source_location location = std::source_location::current());

}  // namespace duv::graphics
