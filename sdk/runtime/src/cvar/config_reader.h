// The settings of a configuration file, as texts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace duv::cvar {

struct ConfigSetting {
  std::string key;
  std::string text;  // strings unchanged, booleans "true"/"false", numbers in decimal
};

// The top-level settings of a TOML file in file order; tables, arrays and
// dates are left out. False with a message naming the file (and the line and
// column of a syntax error) when it cannot be read or parsed.
bool ReadConfigSettings(const std::filesystem::path& path, std::vector<ConfigSetting>& settings,
                        std::string& message);

}  // namespace duv::cvar
