// Shared inside the profile store only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "platform/toml_file.h"

namespace launcher::store_internal {

enum class FileState { kMissing, kUnreadable, kRead };

// A TOML file that tells apart "not there" from "there but unusable": a
// writer must not replace a file it could not read with less than it held.
struct TomlFile {
  FileState state = FileState::kMissing;
  toml::table table;
  std::string message;  // why it is unreadable
};

// Through the one bounded TOML reader: a regular file of at most `max_size`
// bytes, nested no deeper than real files are.
TomlFile ReadTomlFileChecked(const std::filesystem::path& path,
                             uint64_t max_size = platform::kSmallTomlFileLimit);

// An integer by the store's rules (integer, boolean, finite whole float), or
// nothing for any other value.
std::optional<int64_t> IntegerValue(const toml::node* node);

// The `unlocked` table of an unlock file as achievement id -> FILETIME.
std::map<uint32_t, int64_t> UnlocksFromTable(const toml::table& table);

// Whether a folder holds a regular file, or whether that could not be found
// out (a walk that failed is not "empty").
enum class FolderFiles { kNone, kSome, kUnknown };
FolderFiles FindFolderFiles(const std::filesystem::path& path, std::string* error);

}  // namespace launcher::store_internal
