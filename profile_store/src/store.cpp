/*
 * Loads the profile store from its TOML files and rewrites those files without losing what other
 * launchers keep in them. LoadProfileStore builds the store in memory from store.toml and the
 * profile.toml in each profile folder. A save goes through RewriteStoreFile: the file is read
 * afresh, a callback turns its table into the known values, MergeTomlText puts their lines into
 * the old text, and the result replaces the file in one step. A missing file is written from
 * nothing, while an unreadable one is left alone and reported. CanWriteStoreToml takes the same
 * path but stops before writing.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/text_encoding.h"
#include "platform/toml_file.h"
#include "platform/toml_text.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "store_internal.h"

namespace launcher {

namespace fs = std::filesystem;
using store_internal::FileState;
using store_internal::TomlFile;

namespace store_internal {

// Keeps missing and unreadable apart, which StoreFileText depends on: the first may be created,
// the second must not be overwritten. The text is kept beside the table because merging works on
// the file's lines.
TomlFile ReadTomlFileChecked(const fs::path& path, uint64_t max_size) {
  platform::TomlDocument doc = platform::ReadTomlFile(path, max_size);
  TomlFile file;
  file.message = std::move(doc.message);
  switch (doc.state) {
    case platform::TomlDocument::kMissing:
      break;
    case platform::TomlDocument::kUnreadable:
      file.state = FileState::kUnreadable;
      break;
    case platform::TomlDocument::kRead:
      file.state = FileState::kRead;
      file.table = std::move(doc.table);
      file.text = std::move(doc.text);
      break;
  }
  return file;
}

// Letters, digits, underscore and hyphen may stand bare in TOML, so last_used stays as it is while
// a key with a space gets quotes. An empty key needs quotes too, and the quoted flag forces them,
// as for the day keys of the time played.
std::string TomlKeyText(std::string_view key, bool quoted) {
  const bool bare = !quoted && !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(key) : AppendTomlString(key);
}

// Builds a whole new file. Values must come with the top-level ones first and those of one table
// side by side: after a [days] header TOML has no way back to the top level, and returning to a
// table would write its header twice.
std::string KnownValuesText(std::span<const KnownValue> values) {
  std::string text;
  std::string_view table;
  for (const KnownValue& v : values) {
    if (v.table != table) {
      table = v.table;
      text += "\n[" + std::string(table) + "]\n";
    }
    text += TomlKeyText(v.key, v.quoted) + " = " + v.value + "\n";
  }
  return text;
}

// Edits the text by lines instead of printing the parsed table, so comments, order and unknown
// keys stay. The parser's positions say which lines a known key covers. Gives nullopt when the
// layout cannot be followed, and the caller then leaves the file alone.
std::optional<std::string> MergeTomlText(const TomlFile& file, std::span<const KnownValue> values) {
  // The file's lines, each with its line feed.
  std::vector<std::string_view> lines;
  const std::string_view text = file.text;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // The last line may lack its line feed; it then runs to the end of the text.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  // Where each line goes: kept, replaced by a known key's line, or dropped
  // (the further lines of a known key's value); and what goes in before it.
  std::vector<std::string> replacement(lines.size());
  std::vector<bool> replaced(lines.size(), false);
  std::map<size_t, std::string> inserted;  // before line i; lines.size(): at the end
  std::string new_tables;                  // known tables the file lacks, at the end

  // The first table's line: missing top-level keys go before it.
  const size_t first_table = platform::FirstTableLine(file.table, lines.size());

  for (const KnownValue& v : values) {
    const toml::table* scope = &file.table;
    size_t missing_at = first_table;
    if (!v.table.empty()) {
      const auto found_table = file.table.find(v.table);
      if (found_table == file.table.end()) {
        // The header goes in with the first key of a table the file lacks; later keys of that
        // table find it here and add just their own line.
        if (new_tables.find("[" + std::string(v.table) + "]\n") == std::string::npos) {
          new_tables += "\n[" + std::string(v.table) + "]\n";
        }
        new_tables += TomlKeyText(v.key, v.quoted) + " = " + v.value + "\n";
        continue;
      }
      const toml::table* sub = found_table->second.as_table();
      // An inline table, or a value that is no table, has no lines of its own in which keys could
      // be placed.
      if (sub == nullptr || sub->is_inline()) return std::nullopt;
      scope = sub;
      // After the table's last own entry, or right after its header.
      missing_at = sub->source().begin.line;
      for (const auto& [key, node] : *sub) {
        // Nested tables with their own header are passed over: a key placed after one would belong
        // to it and not to this table.
        if (!platform::IsHeaderTable(key, node)) {
          missing_at = std::max<size_t>(missing_at, node.source().end.line);
        }
      }
      if (missing_at > lines.size()) return std::nullopt;
    }
    const auto found = scope->find(v.key);
    if (found == scope->end()) {
      // Missing keys that share a place collect here in the order of values.
      inserted[missing_at] += TomlKeyText(v.key, v.quoted) + " = " + v.value + "\n";
      continue;
    }
    const toml::node& node = found->second;
    // A table with its own header sits where a plain value was expected. It is kept, and the check
    // at the end allows for it.
    if (platform::IsHeaderTable(found->first, node)) continue;
    const size_t first = found->first.source().begin.line;
    const size_t last = node.source().end.line;
    if (first < 1 || last < first || last > lines.size()) return std::nullopt;
    for (size_t l = first - 1; l < last; ++l)
      replaced[l] = true;
    replacement[first - 1] = TomlKeyText(v.key, v.quoted) + " = " + v.value + "\n";
  }

  std::string out;
  out.reserve(text.size() + 256);
  const auto insert_before = [&](size_t l) {
    const auto it = inserted.find(l);
    if (it == inserted.end()) return;
    // The file's last line may have no line feed, and the new key would otherwise be joined to it.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += it->second;
  };
  for (size_t l = 0; l < lines.size(); ++l) {
    insert_before(l);
    if (!replaced[l]) {
      out += lines[l];
      continue;
    }
    // A byte-order mark before the first key stays with the file.
    if (l == 0 && lines[l].starts_with("\xEF\xBB\xBF")) out += "\xEF\xBB\xBF";
    // Empty for the further lines of a value, which drops them.
    out += replacement[l];
  }
  insert_before(lines.size());
  if (!new_tables.empty()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += new_tables;
  }

  // The result must parse, with every known key where it belongs: a file
  // laid out in a way this cannot follow is left alone instead.
  const platform::TomlDocument check = platform::ParseToml(out, "");
  if (check.state != platform::TomlDocument::kRead) return std::nullopt;
  for (const KnownValue& v : values) {
    const toml::table* scope = &check.table;
    if (!v.table.empty()) scope = check.table.get_as<toml::table>(v.table);
    const toml::node* node = scope ? scope->get(v.key) : nullptr;
    const toml::node* was = nullptr;
    if (const toml::table* old =
            v.table.empty() ? &file.table : file.table.get_as<toml::table>(v.table)) {
      was = old->get(v.key);
    }
    // The same case that was skipped while merging: a headed table under a known key. It is the
    // one reason a known key may be absent from the result.
    const bool left_alone = was != nullptr && was->is_table() && !was->as_table()->is_inline();
    if (node == nullptr && !left_alone) return std::nullopt;
  }
  return out;
}

// Accepts other ways of writing a whole number: true gives 1 and 3.0 gives 3, while 3.5, text and
// a missing node give nullopt.
std::optional<int64_t> IntegerValue(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto* i = node->as_integer()) return i->get();
  if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
  if (const auto* f = node->as_floating_point()) {
    // The upper bound is excluded because 2^63 itself does not fit in a signed 64-bit number,
    // while the lower bound, -2^63, does.
    const double v = f->get();
    // Only whole values that a signed 64-bit number holds convert.
    if (std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 &&
        v < 9223372036854775808.0) {
      return static_cast<int64_t>(v);
    }
  }
  return std::nullopt;
}

}  // namespace store_internal

fs::path ProfileStoreRoot() {
  const char* env = std::getenv("BRAKMOOR_FORGE_DIR");
  // A variable that is set but empty counts as not set.
  if (env != nullptr && env[0] != '\0') {
    // Made absolute once, here: profiles are deleted below this root, and a
    // relative root would move with the working folder.
    std::error_code ec;
    fs::path root = fs::absolute(Utf8ToPath(env), ec).lexically_normal();
    if (ec) return {};
    // A trailing separator leaves the path without a file name; the parent is then the same folder
    // without it, so "/a/b/" gives "/a/b".
    return root.has_filename() ? root : root.parent_path();
  }
  const fs::path roaming = platform::RoamingAppDataFolder();
  if (roaming.empty()) return {};
  return roaming / "Brakmoor Forge";
}

// Missing and unreadable both give nullopt, so this suits reading. Code about to write needs
// ReadTomlFileChecked to tell them apart.
std::optional<toml::table> ReadTomlFile(const fs::path& path, uint64_t max_size) {
  TomlFile file = store_internal::ReadTomlFileChecked(path, max_size);
  if (file.state != FileState::kRead) return std::nullopt;
  return std::move(file.table);
}

// A value of another type gives the fallback, just as a missing key does.
std::string ReadText(const toml::table& table, std::string_view key, std::string_view fallback) {
  if (const auto* s = table.get_as<std::string>(key)) return s->get();
  return std::string(fallback);
}

int64_t ReadInteger(const toml::node* node, int64_t fallback) {
  return store_internal::IntegerValue(node).value_or(fallback);
}

int64_t ReadInteger(const toml::table& table, std::string_view key, int64_t fallback) {
  return ReadInteger(table.get(key), fallback);
}

std::string AppendTomlString(std::string_view text) {
  return '"' + platform::EscapeTomlString(text) + '"';
}

bool WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // An error here is not looked at; the replacement below decides the result.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // Each writer's temporary file is its own, so two launchers writing the
  // same file never interleave their bytes; the last rename wins whole.
  return platform::ReplaceFileAtomically(path, bytes).ok;
}

std::string PathToUtf8(const fs::path& path) {
  return path.string();
}

fs::path Utf8ToPath(std::string_view text) {
  return fs::path(std::string(text));
}

// Does not fail as a whole: without a root the store comes back empty, and files that cannot be
// read are listed in unreadable while the rest still loads.
ProfileStore LoadProfileStore() {
  ProfileStore store;
  store.root = ProfileStoreRoot();
  if (store.root.empty()) return store;

  const TomlFile index = store_internal::ReadTomlFileChecked(store.root / "store.toml");
  if (index.state == FileState::kRead) {
    store.exists = true;
    // A file without a schema counts as kStoreSchema. Once this flag is set, WriteStoreToml,
    // CanWriteStoreToml and WriteProfileToml refuse to write.
    store.newer_schema = ReadInteger(index.table, "schema", kStoreSchema) >= 2;
    store.current = ReadText(index.table, "current");
    store.writer = ReadText(index.table, "writer");
  } else if (index.state == FileState::kUnreadable) {
    store.unreadable.push_back(index.message);
  }

  std::error_code ec;
  // A missing profiles folder sets ec, so the loop does not run and the store simply has no
  // profiles.
  fs::directory_iterator it(store.root / "profiles", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_directory(status_ec)) continue;
    const TomlFile file = store_internal::ReadTomlFileChecked(it->path() / "profile.toml");
    if (file.state == FileState::kUnreadable) store.unreadable.push_back(file.message);
    // A folder without a profile.toml is passed over without a message.
    if (file.state != FileState::kRead) continue;
    const toml::table* table = &file.table;
    PlayerProfile profile;
    // The folder's name is the id; profile.toml does not hold one.
    profile.id = PathToUtf8(it->path().filename());
    profile.name = ReadText(*table, "name");
    profile.motto = ReadText(*table, "motto");
    profile.avatar = ReadText(*table, "avatar", "fox");
    profile.color = static_cast<int32_t>(ReadInteger(*table, "color", 0));
    profile.created = ReadInteger(*table, "created", 0);
    profile.last_used = ReadInteger(*table, "last_used", 0);
    if (const auto* showcase = table->get_as<toml::array>("showcase")) {
      for (const toml::node& entry : *showcase) {
        // Just the first three strings are loaded. WriteProfileToml takes the later ones from the
        // file again when it saves.
        if (profile.showcase.size() == 3) break;
        if (const auto* s = entry.as_string()) profile.showcase.push_back(s->get());
      }
    }
    profile.folder = it->path();
    store.profiles.push_back(std::move(profile));
  }

  SortProfiles(store.profiles);
  // When the index names no profile that was loaded, the first one, the oldest after the sort,
  // becomes current. This changes the store in memory and not the file.
  if (!store.profiles.empty() && FindCurrentProfile(store) == nullptr) {
    store.current = store.profiles.front().id;
  }
  return store;
}

namespace store_internal {

// Works out the file's full new text without writing it, so it serves both a real save and a trial
// run. The comment goes only into a file that does not exist yet.
std::optional<std::string> StoreFileText(
    const fs::path& path, std::string_view comment,
    const std::function<std::vector<KnownValue>(const toml::table&)>& values, std::string* error) {
  // Other launchers share these files: one that is there but cannot be read
  // holds what this code cannot see, and is never replaced; a readable one
  // keeps what this code does not know.
  const TomlFile file = ReadTomlFileChecked(path);
  switch (file.state) {
    case FileState::kUnreadable:
      if (error != nullptr) *error = file.message + " (left as it is)";
      return std::nullopt;
    case FileState::kMissing:
      // With no file there are no earlier values, so the callback gets an empty table.
      return std::string(comment) + KnownValuesText(values(toml::table{}));
    case FileState::kRead:
      break;
  }
  std::optional<std::string> merged = MergeTomlText(file, values(file.table));
  if (!merged && error != nullptr)
    *error = "cannot update " + PathToUtf8(path) + " (left as it is)";
  return merged;
}

// On false the reason is in error, if given: either no text could be made or the write itself
// failed.
bool RewriteStoreFile(const fs::path& path, std::string_view comment,
                      const std::function<std::vector<KnownValue>(const toml::table&)>& values,
                      std::string* error) {
  const std::optional<std::string> text = StoreFileText(path, comment, values, error);
  if (!text) return false;
  if (!WriteFileAtomically(path, *text)) {
    if (error != nullptr) *error = "cannot write " + PathToUtf8(path);
    return false;
  }
  return true;
}

}  // namespace store_internal

namespace {

constexpr std::string_view kStoreFileComment =
    "# The players' profiles of the recompilations' launchers (Lanternhub's profile_store.h).\n";

// The keys this code owns in store.toml; the merge keeps whatever else the file holds.
std::vector<store_internal::KnownValue> StoreFileValues(const ProfileStore& store,
                                                        std::string_view writer) {
  return {
      {"schema", std::to_string(kStoreSchema)},
      {"current", AppendTomlString(store.current)},
      {"writer", AppendTomlString(writer)},
  };
}

// Looks at the loaded store and not at the disk, so newer_schema is as it was when the store was
// loaded.
bool StoreWritable(const ProfileStore& store, std::string* error) {
  if (store.root.empty()) {
    if (error != nullptr) *error = "no folder for the profiles";
    return false;
  }
  if (store.newer_schema) {
    if (error != nullptr)
      *error = PathToUtf8(store.root / "store.toml") + ": saved by a newer launcher";
    return false;
  }
  return true;
}

}  // namespace

bool WriteStoreToml(const ProfileStore& store, std::string_view writer, std::string* error) {
  if (!StoreWritable(store, error)) return false;
  return store_internal::RewriteStoreFile(
      store.root / "store.toml", kStoreFileComment,
      [&](const toml::table&) { return StoreFileValues(store, writer); }, error);
}

// A trial run of WriteStoreToml for use before a step that is hard to undo. The writer's text does
// not matter because the result is thrown away. True means the text can be made; the write may
// still fail, so callers must check it as well.
bool CanWriteStoreToml(const ProfileStore& store, std::string* error) {
  if (!StoreWritable(store, error)) return false;
  return store_internal::StoreFileText(
             store.root / "store.toml", kStoreFileComment,
             [&](const toml::table&) { return StoreFileValues(store, kLauncherWriterVersion); },
             error)
      .has_value();
}

}  // namespace launcher
