/*
 * Writes the graphics code's log lines to the "gpu" category; a line is dropped when the category
 * has no logger or its level is filtered out.
 */
#include "graphics/gpu_log.h"

#include "duv/logging.h"

namespace duv::graphics {

namespace {

LogCategoryId GpuLogCategory() {
  static const LogCategoryId id = RegisterLogCategory("gpu");
  return id;
}

}  // namespace

void LogGpuError(std::string_view message, const char* file, int line, const char* function) {
  spdlog::logger* logger = GetLoggerRaw(GpuLogCategory());
  if (!logger || !logger->should_log(spdlog::level::err)) return;
  // The message is passed as an argument to "{}", so braces inside it are printed and not parsed
  // as a format.
  logger->log(spdlog::source_loc{file, line, function}, spdlog::level::err, "{}", message);
}

bool GpuLogs(LogLevel level) {
  spdlog::logger* logger = GetLoggerRaw(GpuLogCategory());
  return logger && logger->should_log(level);
}

void LogGpu(LogLevel level, std::string_view message, const char* file, int line,
            const char* function) {
  spdlog::logger* logger = GetLoggerRaw(GpuLogCategory());
  if (!logger || !logger->should_log(level)) return;
  logger->log(spdlog::source_loc{file, line, function}, level, "{}", message);
}

}  // namespace duv::graphics
