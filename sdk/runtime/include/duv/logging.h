// Logging by category on spdlog.
//
// Each category ("core", "cpu", "gpu", ...) is one spdlog logger named after
// it. All loggers write to the same sinks: the console, the run's log file
// once InitLogging opened it, and every sink added with AddSink.
//
// [SECTION] Set-up, in call order
// [SECTION] Sinks
// [SECTION] Categories
// [SECTION] Level texts
//
// Writing a line: take the logger of the category and check it exists.
//   if (auto* log = duv::GetLoggerRaw(CoreLogCategory())) log->info("...{}", x);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace duv {

using LogLevel = spdlog::level::level_enum;

// [SECTION] Set-up, in call order

// A level for one category, overriding the global one.
struct CategoryLevel {
  std::string category;
  LogLevel level = spdlog::level::info;
};

struct LogConfig {
  std::string application_name;      // the log file is <log_folder>/<application_name>.log
  std::filesystem::path log_folder;  // empty: no log file
  LogLevel level = spdlog::level::info;
  std::vector<CategoryLevel> category_levels;  // later entries win
  bool console = true;                         // also write to standard error
};

// Makes logging work before the configuration is read: standard error at info.
void InitLoggingEarly();

// The per-category levels of a configuration file: its top-level text
// `log_categories = "gpu=debug,cpu=warn"`. Empty when the file, the key or
// every entry is missing or unreadable; unknown level names are skipped.
std::vector<CategoryLevel> ParseCategoryLevelsFromConfig(const std::filesystem::path& config_file);

// A configuration with the level of `level_text` (info when unknown) and the
// given category levels; application name and log folder are left to the caller.
LogConfig BuildLogConfig(std::string_view level_text, std::vector<CategoryLevel> category_levels);

// Applies the option log_categories on top of the configuration's category
// levels (the option carries command-line and environment values).
void ApplyLogCvarOverrides(LogConfig& config);

// Applies the configuration to every category, present and future, and opens
// the log file (its folder created when missing). False with a message when the
// file cannot be opened; logging then goes on without it.
bool InitLogging(const LogConfig& config, std::string* error = nullptr);

// Follows later changes of the options log_level, log_verbose and
// log_categories. Calling it again does nothing.
void RegisterLogLevelCallback();

// Writes everything logged and buffered so far; safe from any thread.
void FlushLogging();

// [SECTION] Sinks

// Adds a sink to every logger; it keeps its own formatter.
void AddSink(std::shared_ptr<spdlog::sinks::sink> sink);
// Removes a sink that AddSink added.
void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// [SECTION] Categories

using LogCategoryId = uint16_t;
inline constexpr LogCategoryId kInvalidLogCategory = 0xFFFF;

// The id of a category, the same for every call with the same name; thread-safe.
// kInvalidLogCategory once the table of categories is full.
LogCategoryId RegisterLogCategory(std::string_view name);

// The category's logger; null for an unknown id or a category switched off,
// in which case nothing is logged. The pointer stays valid for the process.
spdlog::logger* GetLoggerRaw(LogCategoryId id);

// [SECTION] Level texts

// "trace", "debug", "info", "warn" or "warning", "err" or "error",
// "critical", "off"; none for any other text (case-sensitive).
std::optional<LogLevel> ParseLogLevel(std::string_view text);

}  // namespace duv
