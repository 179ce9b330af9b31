// The packages installed for the game: one folder per package, in the
// content folder while it is on and in "Disabled DLC" while it is off.  The
// listing decides which are made for this game and turns off those that are
// not, unless the player turned them on ("turned on by the player.txt").
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launcher/dlc/dlc_library.h"

namespace launcher {

struct InstalledDlc {
  std::string folder_name;  // the same in both folders
  std::string title;        // the header's display name, else the folder name
  uint64_t size_bytes = 0;
  bool enabled = false;  // in the content folder
  bool made_for_game = false;
  bool turned_off_automatically = false;  // this listing moved it to "Disabled DLC"
};

// The most of one manifest file that is read: keys further in are not seen.
inline constexpr uint64_t kManifestReadLimit = 16u << 20;

// The installed packages, ordered by title (bytes).  An error while reading
// one of the two folders ends the listing: `ok` is false and `error` says why.
struct InstalledDlcListing {
  std::vector<InstalledDlc> packages;
  bool ok = true;
  std::string error;
};
InstalledDlcListing ListInstalledDlc(const std::filesystem::path& launcher_folder);
InstalledDlcListing ListInstalledDlc(const std::filesystem::path& launcher_folder,
                                     KnownKeyTest known);

// Moves the package's folder into the content folder (on) or "Disabled DLC"
// and updates the player's list.  False for a name that could lead out of
// the two folders (empty, ".", "..", holding "\", "/" or ":") and when the
// folder was not moved.
bool SetInstalledDlcOn(const std::filesystem::path& launcher_folder, const std::string& name,
                       bool on);
// Deletes the package's folder wherever it lies (links inside it are removed,
// never followed), its header file and its line in the player's list.  True
// when a folder was found and deleted.
bool RemoveInstalledDlc(const std::filesystem::path& launcher_folder, const std::string& name);

std::set<std::string> ReadTurnedOnByPlayer(const std::filesystem::path& launcher_folder);
// Writes the list (each name and CR LF, in byte order), or deletes the file
// when the list is empty.
void WriteTurnedOnByPlayer(const std::filesystem::path& launcher_folder,
                           const std::set<std::string>& list);

}  // namespace launcher
