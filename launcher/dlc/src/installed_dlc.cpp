// The installed packages: the listing with its made-for-the-game closure,
// turning packages on and off, removal, and the player's list.
#include "launcher/dlc/installed_dlc.h"

#include <algorithm>
#include <array>

#include "dlc_files.h"
#include "launcher/game_files/package_key.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace dlc_detail;

// The name gets joined to a parent folder whose entry is then moved or deleted, so it has to stay
// one path level. An empty name would mean the parent folder itself, and a separator or colon
// could lead out of it.
bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

// Working data for one package, held at the same index in `beside` as its record in
// `listing.packages`. The last loop of the listing pairs the two by index, so both must grow
// together and sorting has to wait until the end.
struct Listed {
  fs::path path;
  std::u16string key_text;
  bool was_on = false;
  uint32_t key = 0;
  bool made = false;
  std::vector<std::vector<uint8_t>> manifests;
};

// Finds the key's four bytes, highest first, at any offset: 0x12345678 is sought as 12 34 56 78.
// An empty buffer holds no key.
bool HoldsKey(const std::vector<uint8_t>& bytes, uint32_t key) {
  const std::array<uint8_t, 4> pattern = {
      static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
      static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

}  // namespace

InstalledDlcListing ListInstalledDlc(const fs::path& launcher_folder) {
  return ListInstalledDlc(launcher_folder, IsKnownPackageKey);
}

// Works in three stages: collect the packages of both folders, decide which are made for the game,
// then turn off those that are on without being made or chosen by the player. Listing can
// therefore move folders on disk. With a null `known`, only manifests can mark a package as made.
InstalledDlcListing ListInstalledDlc(const fs::path& launcher_folder, KnownKeyTest known) {
  InstalledDlcListing listing;
  std::vector<InstalledDlc>& records = listing.packages;
  std::vector<Listed> beside;
  const fs::path folders[2] = {TitleContentFolder(launcher_folder),
                               DisabledDlcFolder(launcher_folder)};
  for (int f = 0; f < 2; ++f) {
    std::error_code ec;
    fs::directory_iterator it(folders[f], ec);
    if (ec) continue;  // missing or not to be opened: nothing from it
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code kind;
      if (it->is_symlink(kind) || kind) continue;
      if (!fs::is_directory(it->symlink_status(kind)) || kind) continue;
      InstalledDlc record;
      record.folder_name = PathText(it->path().filename());
      record.title = platform::SanitizeUtf8(record.folder_name);
      record.enabled = f == 0;
      Listed listed;
      listed.path = it->path();
      listed.was_on = f == 0;
      std::array<uint8_t, 264> header;
      std::u16string units;
      // The 264 bytes are 8 leading bytes and a 256-byte title of big-endian UTF-16, ended early
      // by a zero unit. A shorter read leaves the folder name as the title.
      if (ReadPrefix(DlcHeaderPath(launcher_folder, it->path().filename()), header.data(),
                     header.size()) == header.size()) {
        for (size_t at = 8; at + 2 <= header.size(); at += 2) {
          const char16_t unit = static_cast<char16_t>(header[at] << 8 | header[at + 1]);
          if (unit == 0) break;
          units.push_back(unit);
        }
        const std::string title = Utf16BeToUtf8(header.data() + 8, 256);
        if (!title.empty()) record.title = title;
      }
      // The key is built from the title's raw units, not from the converted UTF-8 title; the
      // folder name stands in when the header gave no units.
      listed.key_text = units.empty() ? platform::Utf8ToUtf16Lossy(record.folder_name) : units;
      records.push_back(std::move(record));
      beside.push_back(std::move(listed));
    }
    // An error partway through a folder drops the whole listing and returns before anything is
    // turned off. A partial list could lack the maker that vouches for a package, and that package
    // would then be moved without cause.
    if (ec) {
      listing.ok = false;
      listing.error = folders[f].string() + ": " + ec.message();
      listing.packages.clear();
      return listing;
    }
  }

  for (Listed& listed : beside) {
    listed.key = PackageKey(listed.key_text);
    listed.made = known != nullptr && known(listed.key);
    const std::string own = ManifestName(listed.key);
    std::error_code ec;
    fs::directory_iterator it(listed.path, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      const fs::file_status status = it->symlink_status(kind);
      if (kind || fs::is_directory(status) || fs::is_symlink(status)) continue;
      const std::string name = LowerAscii(PathText(it->path().filename()));
      if (!name.starts_with("cmanifest_") || !name.ends_with(".pak.xen") || name.size() < 18)
        continue;
      // A manifest named after the package's own key marks it as made, even when `known` does not
      // recognise the key.
      if (name == own) listed.made = true;
      std::vector<uint8_t> bytes;
      const platform::FileResult read = platform::ReadFile(it->path(), bytes, kManifestReadLimit);
      if (!read.ok) {
        // A larger manifest is searched in its first part only.
        bytes.resize(kManifestReadLimit);
        bytes.resize(ReadPrefix(it->path(), bytes.data(), bytes.size()));
        if (bytes.size() == kManifestReadLimit)
          LogLine("DLC: %s is larger than %llu bytes; only its start is searched for keys",
                  platform::Utf8OfPath(it->path()).c_str(),
                  static_cast<unsigned long long>(kManifestReadLimit));
      }
      listed.manifests.push_back(std::move(bytes));
    }
  }
  // Repeats until a pass marks nothing new, because a package marked late can vouch for one
  // already passed over. If A names B, B names C and C is listed first, B is marked in pass one
  // and C in pass two. Only makers that were on count. Marks are never taken back, so the loop
  // ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (Listed& candidate : beside) {
      if (candidate.made) continue;
      for (const Listed& maker : beside) {
        if (!maker.made || !maker.was_on) continue;
        if (std::any_of(
                maker.manifests.begin(), maker.manifests.end(),
                [&](const std::vector<uint8_t>& m) { return HoldsKey(m, candidate.key); })) {
          candidate.made = true;
          changed = true;
          break;
        }
      }
    }
  }

  // Do not hold TextFilesLock() from here on: SetInstalledDlcOn below takes that same
  // non-recursive mutex.
  const std::set<std::string> player = ReadTurnedOnByPlayer(launcher_folder);
  for (size_t i = 0; i < records.size(); ++i) {
    InstalledDlc& record = records[i];
    record.made_for_game = beside[i].made;
    // The move is the last operand, so it runs only for a package that is on, not made and not in
    // the player's list. If it fails, the record stays enabled, matching the disk.
    if (record.enabled && !record.made_for_game && !player.contains(record.folder_name) &&
        SetInstalledDlcOn(launcher_folder, record.folder_name, false)) {
      record.enabled = false;
      record.turned_off_automatically = true;
    }
    // Measured after the possible move, in the folder where the package now lies.
    record.size_bytes =
        FolderBytes((record.enabled ? folders[0] : folders[1]) / TextPath(record.folder_name));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const InstalledDlc& a, const InstalledDlc& b) { return a.title < b.title; });
  return listing;
}

// Whether a package is on is decided by which folder holds it, so switching is a rename. Turning
// on also enters the name in the player's list, which keeps ListInstalledDlc from turning it off
// again; turning off takes it out.
bool SetInstalledDlcOn(const fs::path& launcher_folder, const std::string& name, bool on) {
  if (!SafeName(name)) return false;
  const fs::path on_folder = TitleContentFolder(launcher_folder);
  const fs::path off_folder = DisabledDlcFolder(launcher_folder);
  const fs::path source = (on ? off_folder : on_folder) / TextPath(name);
  const fs::path target = (on ? on_folder : off_folder) / TextPath(name);
  std::error_code ec;
  // An error here is not checked, since the rename then fails and reports it.
  fs::create_directories(target.parent_path(), ec);
  // A package folder of the same name at the target is replaced, as a move
  // that replaces does; a non-empty one cannot be, and the move fails.
  ec.clear();
  fs::rename(source, target, ec);
  if (ec) return false;
  // Held across both reading and writing, so that two callers cannot overwrite each other's change
  // to the list.
  std::lock_guard<std::mutex> hold(TextFilesLock());
  std::set<std::string> list = ReadTurnedOnByPlayer(launcher_folder);
  if (on ? list.insert(name).second : list.erase(name) > 0)
    WriteTurnedOnByPlayer(launcher_folder, list);
  return true;
}

bool RemoveInstalledDlc(const fs::path& launcher_folder, const std::string& name) {
  if (!SafeName(name)) return false;
  bool removed = false;
  for (const fs::path& parent :
       {TitleContentFolder(launcher_folder), DisabledDlcFolder(launcher_folder)}) {
    const fs::path folder = parent / TextPath(name);
    std::error_code ec;
    // Does not follow links, so a link with the package's name is passed over rather than treated
    // as a folder.
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) continue;
    // remove_all removes links inside the folder as links, never what they
    // point to.
    fs::remove_all(folder, ec);
    removed = !ec;
  }
  std::error_code ignored;
  fs::remove(DlcHeaderPath(launcher_folder, TextPath(name)), ignored);
  std::lock_guard<std::mutex> hold(TextFilesLock());
  std::set<std::string> list = ReadTurnedOnByPlayer(launcher_folder);
  // Forgetting the name keeps a later package with the same folder name from counting as the
  // player's choice.
  if (list.erase(name) > 0) WriteTurnedOnByPlayer(launcher_folder, list);
  return removed;
}

std::set<std::string> ReadTurnedOnByPlayer(const fs::path& launcher_folder) {
  std::set<std::string> list;
  ForEachLine(ReadText(TurnedOnByPlayerPath(launcher_folder), 16u << 20),
              [&list](std::string_view line) {
                while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                  line.remove_suffix(1);
                if (!line.empty()) list.emplace(line);
              });
  return list;
}

void WriteTurnedOnByPlayer(const fs::path& launcher_folder, const std::set<std::string>& list) {
  const fs::path path = TurnedOnByPlayerPath(launcher_folder);
  // No file stands for an empty list.
  if (list.empty()) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return;
  }
  std::string text;
  for (const std::string& name : list) {
    // Written out, such a name would be read back as two entries, so it is left out.
    if (HasLineBreak(name)) continue;
    text += name;
    text += "\r\n";
  }
  if (!ReplaceTextFile(path, text))
    LogLine("DLC: %s could not be written; it stays as it was", platform::Utf8OfPath(path).c_str());
}

}  // namespace launcher
