#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
      break;
  }
  return file;
}

std::optional<int64_t> IntegerValue(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto* i = node->as_integer()) return i->get();
  if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
  if (const auto* f = node->as_floating_point()) {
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
  if (env != nullptr && env[0] != '\0') {
    // Made absolute once, here: profiles are deleted below this root, and a
    // relative root would move with the working folder.
    std::error_code ec;
    fs::path root = fs::absolute(Utf8ToPath(env), ec).lexically_normal();
    if (ec) return {};
    return root.has_filename() ? root : root.parent_path();
  }
  const fs::path roaming = platform::RoamingAppDataFolder();
  if (roaming.empty()) return {};
  return roaming / "Brakmoor Forge";
}

std::optional<toml::table> ReadTomlFile(const fs::path& path, uint64_t max_size) {
  TomlFile file = store_internal::ReadTomlFileChecked(path, max_size);
  if (file.state != FileState::kRead) return std::nullopt;
  return std::move(file.table);
}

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

ProfileStore LoadProfileStore() {
  ProfileStore store;
  store.root = ProfileStoreRoot();
  if (store.root.empty()) return store;

  if (const auto table = ReadTomlFile(store.root / "store.toml")) {
    store.exists = true;
    store.newer_schema = ReadInteger(*table, "schema", kStoreSchema) >= 2;
    store.current = ReadText(*table, "current");
    store.writer = ReadText(*table, "writer");
  }

  std::error_code ec;
  fs::directory_iterator it(store.root / "profiles", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_directory(status_ec)) continue;
    const auto table = ReadTomlFile(it->path() / "profile.toml");
    if (!table) continue;
    PlayerProfile profile;
    profile.id = PathToUtf8(it->path().filename());
    profile.name = ReadText(*table, "name");
    profile.motto = ReadText(*table, "motto");
    profile.avatar = ReadText(*table, "avatar", "fox");
    profile.color = static_cast<int32_t>(ReadInteger(*table, "color", 0));
    profile.created = ReadInteger(*table, "created", 0);
    profile.last_used = ReadInteger(*table, "last_used", 0);
    if (const auto* showcase = table->get_as<toml::array>("showcase")) {
      for (const toml::node& entry : *showcase) {
        if (profile.showcase.size() == 3) break;
        if (const auto* s = entry.as_string()) profile.showcase.push_back(s->get());
      }
    }
    profile.folder = it->path();
    store.profiles.push_back(std::move(profile));
  }

  SortProfiles(store.profiles);
  if (!store.profiles.empty() && FindCurrentProfile(store) == nullptr) {
    store.current = store.profiles.front().id;
  }
  return store;
}

bool WriteStoreToml(const ProfileStore& store, std::string_view writer) {
  if (store.newer_schema || store.root.empty()) return false;
  std::string text =
      "# The players' profiles of the recompilations' launchers (Lanternhub's profile_store.h).\n";
  text += "schema = " + std::to_string(kStoreSchema) + "\n";
  text += "current = " + AppendTomlString(store.current) + "\n";
  text += "writer = " + AppendTomlString(writer) + "\n";
  return WriteFileAtomically(store.root / "store.toml", text);
}

}  // namespace launcher
