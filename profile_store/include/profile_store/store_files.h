// Reading the store's TOML files by the store's rules.  Apart from the rest
// of the store's interface so that its users need not compile the parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "platform/toml_file.h"

namespace launcher {

// The whole file parsed, or nothing when it cannot be opened or parsed, is
// not a regular file, is larger than `max_size` or nests deeper than any
// real file.
std::optional<toml::table> ReadTomlFile(const std::filesystem::path& path,
                                        uint64_t max_size = platform::kSmallTomlFileLimit);

// A text is a TOML string; an integer is a TOML integer, a boolean (1 or 0)
// or a finite whole float.  Anything else, or a missing key, gives the
// default.
std::string ReadText(const toml::table& table, std::string_view key,
                     std::string_view fallback = {});
int64_t ReadInteger(const toml::node* node, int64_t fallback);
int64_t ReadInteger(const toml::table& table, std::string_view key, int64_t fallback);

}  // namespace launcher
