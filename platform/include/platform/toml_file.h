// The one way every program here reads a TOML document: the file must be a
// regular file within its size limit, and the text is checked for nesting
// deeper than any real file needs before the parser sees it (the parser
// recurses once per level and would run out of stack on a crafted file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace platform {

// Levels of tables, dotted-key parts, arrays and inline tables, counted from
// the document's root.
inline constexpr size_t kTomlMaxDepth = 64;

// Limits that fit the files: settings and profile records are a few KiB.
inline constexpr uint64_t kSmallTomlFileLimit = uint64_t{1} << 20;
inline constexpr uint64_t kLargeTomlFileLimit = uint64_t{16} << 20;

struct TomlDocument {
  enum State { kMissing, kUnreadable, kRead };
  State state = kMissing;
  toml::table table;
  std::string text;  // the file's bytes, when it was read
  // Why it is missing or unreadable; "<file>:<line>[:<column>]: <reason>" for bad text.
  std::string message;
};

// The 1-based line on which the text first nests deeper than `max_depth`
// levels, or 0 when it never does.  Strings and comments are skipped as TOML
// reads them; the text need not be valid otherwise.
size_t FindTooDeepNesting(std::string_view text, size_t max_depth = kTomlMaxDepth);

// Parses `text`; `source` names it in messages.  Never throws.
TomlDocument ParseToml(std::string_view text, std::string_view source);

// Whether `node`, the value of `key` in a parsed document, is a table
// written under a [table] or [[table]] header of its own rather than an
// inline table or inline array of tables.
bool IsHeaderTable(const toml::key& key, const toml::node& node);

// The line (0-based) of the first [table] or [[table]] header among the
// entries of `table`, where keys the document's top level lacks go in;
// `line_count` when it has none.
size_t FirstTableLine(const toml::table& table, size_t line_count);

// Reads and parses a file.  A missing file (or a missing folder above it) is
// kMissing; anything else that cannot be read, parsed or is not a regular
// file of at most `max_size` bytes is kUnreadable.
TomlDocument ReadTomlFile(const std::filesystem::path& path,
                          uint64_t max_size = kSmallTomlFileLimit);

}  // namespace platform
