#include "platform/toml_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// The position after the string that starts at `at`: basic or literal, on
// one line or over several.  A one-line string ends at its line's end at the
// latest, so a stray quote never swallows the rest of the text.
size_t SkipString(std::string_view t, size_t at, size_t& line) {
  const char quote = t[at];
  const bool basic = quote == '"';
  const std::string triple(3, quote);
  if (t.substr(at, 3) == triple) {
    size_t i = at + 3;
    while (i < t.size()) {
      if (basic && t[i] == '\\') {
        if (i + 1 < t.size() && t[i + 1] == '\n') ++line;
        i += 2;
        continue;
      }
      if (t[i] == '\n') ++line;
      if (t.substr(i, 3) == triple) {
        i += 3;
        // Up to two quotes right before the closing three belong to the text.
        for (int extra = 0; extra < 2 && i < t.size() && t[i] == quote; ++extra)
          ++i;
        return i;
      }
      ++i;
    }
    return t.size();
  }
  size_t i = at + 1;
  while (i < t.size() && t[i] != quote && t[i] != '\n') {
    i += basic && t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n' ? 2 : 1;
  }
  return i < t.size() && t[i] == quote ? i + 1 : i;
}

std::string NestingMessage(std::string_view source, size_t line) {
  return std::string(source) + ":" + std::to_string(line) + ": nested deeper than " +
         std::to_string(kTomlMaxDepth) + " levels";
}

}  // namespace

size_t FindTooDeepNesting(std::string_view t, size_t max_depth) {
  enum class Mode { kLineStart, kHeader, kKey, kValue, kRest };
  // A node's depth is its number of ancestors below the root, plus one.
  struct Open {
    char kind;     // '[' or '{'
    size_t depth;  // depth of the container itself
  };
  std::vector<Open> open;
  Mode mode = Mode::kLineStart;
  size_t line = 1;
  size_t table_depth = 0;  // parts of the last [header]
  size_t key_base = 0;     // depth the current key's parts start from
  size_t parts = 0;        // parts of the current key or header
  size_t value_depth = 0;  // depth of the value being read
  const auto start_key = [&](size_t base) {
    mode = Mode::kKey;
    key_base = base;
    parts = 1;
  };
  const auto close = [&] {
    if (open.empty()) return;
    value_depth = open.back().depth;
    open.pop_back();
    mode = Mode::kValue;
  };
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n') {
      ++line;
      ++i;
      if (open.empty()) mode = Mode::kLineStart;
      continue;
    }
    if (c == '#') {
      while (i < t.size() && t[i] != '\n')
        ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (mode == Mode::kLineStart) start_key(table_depth);
      i = SkipString(t, i, line);
      continue;
    }
    switch (mode) {
      case Mode::kLineStart:
        if (c == '[') {
          mode = Mode::kHeader;
          parts = 1;
          i += i + 1 < t.size() && t[i + 1] == '[' ? 2 : 1;
        } else {
          start_key(table_depth);
        }
        continue;  // the character is read again as part of the key
      case Mode::kHeader:
        if (c == '.' && ++parts > max_depth) return line;
        if (c == ']' && parts > max_depth) return line;
        if (c == ']') {
          table_depth = parts;
          mode = Mode::kRest;
        }
        break;
      case Mode::kKey:
        if (c == '.' && key_base + ++parts > max_depth) return line;
        if (c == '=' && key_base + parts > max_depth) return line;
        if (c == '=') {
          value_depth = key_base + parts;
          mode = Mode::kValue;
        } else if (c == '}' || c == ']') {
          close();
        }
        break;
      case Mode::kValue:
        // The container is the value itself: its elements, or its keys'
        // first parts, lie one level deeper.
        if (c == '[' || c == '{') {
          if (value_depth + 1 > max_depth) return line;
          open.push_back({c, value_depth});
          if (c == '{') {
            start_key(value_depth);
          } else {
            ++value_depth;
          }
        } else if (c == ',' && !open.empty()) {
          if (open.back().kind == '{') {
            start_key(open.back().depth);
          } else {
            value_depth = open.back().depth + 1;
          }
        } else if (c == ']' || c == '}') {
          close();
        }
        break;
      case Mode::kRest:
        break;
    }
    ++i;
  }
  return 0;
}

TomlDocument ParseToml(std::string_view text, std::string_view source) {
  TomlDocument doc;
  doc.state = TomlDocument::kUnreadable;
  if (const size_t line = FindTooDeepNesting(text); line != 0) {
    doc.message = NestingMessage(source, line);
    return doc;
  }
  const auto describe = [&](const toml::parse_error& e) {
    return std::string(source) + ":" + std::to_string(e.source().begin.line) + ":" +
           std::to_string(e.source().begin.column) + ": " + std::string(e.description());
  };
#if TOML_EXCEPTIONS
  try {
    doc.table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    doc.message = describe(e);
    return doc;
  }
#else
  toml::parse_result parsed = toml::parse(text, source);
  if (!parsed) {
    doc.message = describe(parsed.error());
    return doc;
  }
  doc.table = std::move(parsed).table();
#endif
  doc.state = TomlDocument::kRead;
  return doc;
}

TomlDocument ReadTomlFile(const std::filesystem::path& path, uint64_t max_size) {
  std::string text;
  const FileResult read = ReadTextFile(path, text, max_size);
  if (!read.ok) {
    TomlDocument doc;
    doc.message = read.message;
    if (read.error != ENOENT && read.error != ENOTDIR) doc.state = TomlDocument::kUnreadable;
    return doc;
  }
  TomlDocument doc = ParseToml(text, path.string());
  doc.text = std::move(text);
  return doc;
}

bool IsHeaderTable(const toml::key& key, const toml::node& node) {
  // A [[header]] starts before its key; an inline array of tables after it.
  return (node.is_table() && !node.as_table()->is_inline()) ||
         (node.is_array_of_tables() && node.source().begin.column < key.source().begin.column);
}

size_t FirstTableLine(const toml::table& table, size_t line_count) {
  size_t first = line_count;
  for (const auto& [key, node] : table) {
    if (IsHeaderTable(key, node) && node.source().begin.line >= 1) {
      first = std::min<size_t>(first, node.source().begin.line - 1);
    }
  }
  return first;
}

}  // namespace platform
