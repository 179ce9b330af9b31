// Reading configuration files: the top-level settings of a TOML file, each
// handed to its option as text.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <toml++/toml.h>

#include "config_reader.h"
#include "duv/cvar.h"
#include "duv/logging.h"
#include "platform/files.h"
#include "registry_internal.h"

namespace duv::cvar {
namespace {

// The text an option's parse callback receives for a TOML value; none for
// the kinds no option takes (arrays, tables, dates and times).
std::optional<std::string> SettingText(const toml::node& node) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* flag = node.as_boolean()) return flag->get() ? "true" : "false";
  if (const auto* integer = node.as_integer()) return std::to_string(integer->get());
  // The shortest text that reads back as the same double.
  if (const auto* floating = node.as_floating_point()) return fmt::format("{}", floating->get());
  return std::nullopt;
}

std::string DescribeError(const std::filesystem::path& path, const toml::parse_error& error) {
  return fmt::format("{}:{}:{}: {}", path.string(), error.source().begin.line,
                     error.source().begin.column, error.description());
}

void LogWarning(const std::string& text) {
  static const LogCategoryId core = RegisterLogCategory("core");
  if (auto* logger = GetLoggerRaw(core)) logger->warn("{}", text);
}

}  // namespace

bool ReadConfigSettings(const std::filesystem::path& path, std::vector<ConfigSetting>& settings,
                        std::string& message) {
  std::string text;
  if (const auto read = platform::ReadTextFile(path, text); !read.ok) {
    message = read.message;
    return false;
  }
  toml::table table;
#if TOML_EXCEPTIONS
  try {
    table = toml::parse(text, path.string());
  } catch (const toml::parse_error& error) {
    message = DescribeError(path, error);
    return false;
  }
#else
  auto parsed = toml::parse(text, path.string());
  if (!parsed) {
    message = DescribeError(path, parsed.error());
    return false;
  }
  table = std::move(parsed).table();
#endif
  for (const auto& [key, node] : table) {
    if (auto value = SettingText(node))
      settings.push_back({std::string(key.str()), std::move(*value)});
  }
  return true;
}

LoadConfigResult LoadConfig(const std::filesystem::path& path) {
  LoadConfigResult result;
  std::vector<ConfigSetting> settings;
  if (!ReadConfigSettings(path, settings, result.message)) {
    LogWarning(fmt::format("Config {} not loaded: {}", path.string(), result.message));
    return result;
  }
  result.ok = true;
  for (const ConfigSetting& setting : settings) {
    switch (SetValue(setting.key, setting.text, ValueSource::kConfig)) {
      case SetOutcome::kApplied:
        ++result.applied;
        break;
      case SetOutcome::kRejected:
        result.rejected.push_back(setting.key);
        LogWarning(fmt::format("Config {}: value {} of {} rejected", path.filename().string(),
                               setting.text, setting.key));
        break;
      case SetOutcome::kOutranked:
      case SetOutcome::kUnknown:
        break;
    }
  }
  if (!result.rejected.empty()) {
    result.message = fmt::format("rejected: {}", fmt::join(result.rejected, ", "));
  }
  return result;
}

}  // namespace duv::cvar
