// Reading configuration files: the top-level settings of a TOML file, each
// handed to its option as text.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <toml++/toml.h>

#include "config_reader.h"
#include "duv/cvar.h"
#include "duv/logging.h"
#include "platform/toml_file.h"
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

void LogWarning(const std::string& text) {
  static const LogCategoryId core = RegisterLogCategory("core");
  if (auto* logger = GetLoggerRaw(core)) logger->warn("{}", text);
}

}  // namespace

bool ReadConfigSettings(const std::filesystem::path& path, std::vector<ConfigSetting>& settings,
                        std::string& message) {
  // Through the one bounded reader: a regular file of a settings file's size,
  // nested no deeper than any real one.
  platform::TomlDocument doc = platform::ReadTomlFile(path);
  if (doc.state != platform::TomlDocument::kRead) {
    message = std::move(doc.message);
    return false;
  }
  for (const auto& [key, node] : doc.table) {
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
