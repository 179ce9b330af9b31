/*
 * Reads and writes the store's per-game records, icons and achievement lists under
 * games/<TITLEID>. Title ids travel as eight hex digits in folder names, which IsTitleIdName
 * checks before ReadGameInfo turns one back into a number. The functions that write to a store
 * refuse one without a root or with a newer schema. PublishAchievementList copies the icons
 * through CopyFolder, which other code can also use on plain folders.
 */
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A file copied whole into place, so a reader of the target never sees part
// of it.
bool CopyFileAtomically(const fs::path& source, const fs::path& target, std::string& error) {
  std::vector<uint8_t> bytes;
  platform::FileResult r = platform::ReadFile(source, bytes);
  if (r.ok) r = platform::ReplaceFileAtomically(target, bytes);
  // The file, then only what the system said: the path is not told twice.
  if (!r.ok) error = "copy " + PathToUtf8(source) + ": " + r.reason;
  return r.ok;
}

}  // namespace

bool IsTitleIdName(std::string_view name) {
  if (name.size() != 8) return false;
  for (const char c : name) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::string TitleIdText(uint32_t title_id) {
  // Eight digits and the terminating zero; title id 0x1A2B becomes "00001A2B".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", title_id);
  return text;
}

std::vector<GameInfo> ReadGameInfo(const fs::path& root) {
  std::vector<GameInfo> games;
  std::error_code ec;
  fs::directory_iterator it(root / "games", ec);
  // An error at the start or midway ends the walk and keeps the games found so far; a missing
  // games folder gives an empty list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    if (!IsTitleIdName(name)) continue;
    const auto table = ReadTomlFile(it->path() / "game.toml");
    if (!table) continue;
    GameInfo info;
    // stoul cannot throw here: the name check left exactly eight hex digits, and FFFFFFFF still
    // fits an unsigned long.
    info.title_id = static_cast<uint32_t>(std::stoul(name, nullptr, 16));
    info.name = ReadText(*table, "name");
    info.accent = static_cast<uint32_t>(ReadInteger(*table, "accent", 0));
    info.icon = ReadText(*table, "icon");
    info.launcher = Utf8ToPath(ReadText(*table, "launcher"));
    info.version = ReadText(*table, "version");
    info.seen = ReadInteger(*table, "seen", 0);
    info.folder = it->path();
    std::error_code file_ec;
    if (fs::is_regular_file(info.folder / "icon.png", file_ec)) {
      info.icon_file = info.folder / "icon.png";
    }
    games.push_back(std::move(info));
  }
  return games;
}

// Builds the text afresh, so anything in an existing game.toml besides these six keys is not kept.
bool WriteGameInfo(const ProfileStore& store, const GameInfo& info) {
  if (store.newer_schema || store.root.empty() || info.title_id == 0) return false;
  std::string text = "# A game whose launcher ran: what the other launchers show of it.\n";
  text += "name = " + AppendTomlString(info.name) + "\n";
  text += "accent = " + std::to_string(info.accent) + "\n";
  text += "icon = " + AppendTomlString(info.icon) + "\n";
  text += "launcher = " + AppendTomlString(PathToUtf8(info.launcher)) + "\n";
  text += "version = " + AppendTomlString(info.version) + "\n";
  text += "seen = " + std::to_string(info.seen) + "\n";
  return WriteFileAtomically(store.root / "games" / TitleIdText(info.title_id) / "game.toml", text);
}

bool WriteGameIcon(const ProfileStore& store, uint32_t title_id, std::span<const uint8_t> png) {
  if (store.newer_schema || title_id == 0 || store.root.empty() || png.empty()) return false;
  const fs::path path = store.root / "games" / TitleIdText(title_id) / "icon.png";
  std::vector<uint8_t> current;
  // Identical bytes leave the file alone; a missing or unreadable icon, or one of another length,
  // falls through to the write.
  if (platform::ReadFile(path, current).ok &&
      std::equal(current.begin(), current.end(), png.begin(), png.end())) {
    return true;
  }
  return WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

fs::path GameAchievementsFolder(const ProfileStore& store, uint32_t title_id) {
  return store.root / "games" / TitleIdText(title_id) / "achievements";
}

bool PublishAchievementList(const ProfileStore& store, uint32_t title_id,
                            const fs::path& source_folder) {
  if (store.newer_schema || store.root.empty()) return false;
  const std::string title = TitleIdText(title_id);
  const std::string list_name = title + ".info.toml";
  const fs::path source = source_folder / list_name;
  const fs::path target_folder = GameAchievementsFolder(store, title_id);
  const fs::path target = target_folder / list_name;

  std::error_code ec;
  if (!fs::exists(source, ec) || ec) return false;
  std::error_code target_ec;
  const auto target_time = fs::last_write_time(target, target_ec);
  if (!target_ec) {
    std::error_code source_ec;
    const auto source_time = fs::last_write_time(source, source_ec);
    // An equal time counts as up to date: a target from 12:00 stands against a source from 12:00
    // or earlier and gives way to one from 12:01. A source whose time cannot be read leaves the
    // published list as it is.
    if (source_ec || target_time >= source_time) return true;
  }

  std::string error;
  std::error_code dir_ec;
  // A list without an icon folder is published alone.
  if (fs::is_directory(source_folder / title, dir_ec)) {
    int32_t copied = 0;
    if (!CopyFolder(source_folder / title, target_folder / title, copied, error)) return false;
  }
  // The list goes last: a published list always comes with its icons.
  fs::create_directories(target_folder, ec);
  return CopyFileAtomically(source, target, error);
}

// Walks the source and rebuilds each entry's relative path under the target: <source>/a/b.png goes
// to <target>/a/b.png. The first failure ends the walk, with the files copied until then left in
// place and counted.
bool CopyFolder(const fs::path& source, const fs::path& target, int32_t& copied,
                std::string& error) {
  std::error_code ec;
  fs::create_directories(target, ec);
  const auto fail = [&](const std::error_code& e) {
    error = PathToUtf8(source) + ": " + e.message();
    return false;
  };
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) return fail(ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec);
    const fs::path to = target / it->path().lexically_relative(source);
    std::error_code status_ec;
    // symlink_status looks at the entry itself, so a link to a folder is not mistaken for a folder
    // here.
    const fs::file_status own = it->symlink_status(status_ec);
    if (status_ec) return fail(status_ec);
    if (fs::is_directory(own)) {
      fs::create_directories(to, ec);
      if (ec) return fail(ec);
      continue;
    }
    // A link to a file is copied as the file it names; links to folders are
    // passed over, as the walk does not enter them.
    const fs::file_status followed = it->status(status_ec);
    // Links that lead nowhere and entries that are neither file nor folder are passed over as
    // well, without counting as failures.
    if (status_ec || !fs::is_regular_file(followed)) continue;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fail(ec);
    if (!CopyFileAtomically(it->path(), to, error)) return false;
    ++copied;
  }
  // A failed step turns the iterator into the end iterator, so the loop can end on an error that
  // only this check sees.
  if (ec) return fail(ec);
  return true;
}

}  // namespace launcher
