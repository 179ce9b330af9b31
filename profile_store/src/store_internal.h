// Shared inside the profile store only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "platform/toml_file.h"

namespace launcher::store_internal {

enum class FileState { kMissing, kUnreadable, kRead };

// A TOML file that tells apart "not there" from "there but unusable": a
// writer must not replace a file it could not read with less than it held.
struct TomlFile {
  FileState state = FileState::kMissing;
  toml::table table;
  std::string text;     // the bytes read
  std::string message;  // why it is unreadable
};

// A key of a store file this code writes, with its new value as TOML text,
// at the top level or in the table named `table`.
struct KnownValue {
  std::string key;
  std::string value;
  std::string table = {};
  bool quoted = false;  // the key is written as a string even where it could be bare
};

// A key as written: bare when TOML allows and `quoted` is not asked for, else
// a quoted string.
std::string TomlKeyText(std::string_view key, bool quoted = false);

// The file rewritten with the known keys' new values: the lines of each
// known key are replaced by "key = value" where they stand, the known keys
// the file lacks are added where they belong (top-level ones before the
// first table, a table's after its last entry, tables the file lacks at the
// end), and every other line, key and table stays as it was.  A known key
// the file holds as a table is left alone.  Nothing when the result would
// not parse or would not hold every known key in its place: the caller then
// leaves the file as it is.
std::optional<std::string> MergeTomlText(const TomlFile& file, std::span<const KnownValue> values);

// The text of a new file from the known values, one "key = value" line each
// (a table's under its header, in the order given).
std::string KnownValuesText(std::span<const KnownValue> values);

// Writes a shared file of the store: a new one is `comment` and the known
// values; an existing one is merged (MergeTomlText).  A file that is there
// but cannot be read is left alone, and so is one the merge cannot update:
// false, with `error` saying why when given.
// `values` is given the file's table (empty for a new file).
bool RewriteStoreFile(const std::filesystem::path& path, std::string_view comment,
                      const std::function<std::vector<KnownValue>(const toml::table&)>& values,
                      std::string* error);

// The text RewriteStoreFile would write, or nothing (with `error`) when it
// would leave the file alone; nothing is written.
std::optional<std::string> StoreFileText(
    const std::filesystem::path& path, std::string_view comment,
    const std::function<std::vector<KnownValue>(const toml::table&)>& values, std::string* error);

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
