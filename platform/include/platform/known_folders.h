// The user's known folders and the program's own folder.
//   Roaming application data  -> $XDG_DATA_HOME, else ~/.local/share
//   Documents                 -> XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Folder of the running executable (resolved, absolute); empty when unknown.
std::filesystem::path ExecutableFolder();

// Absolute path of the running executable; empty when unknown.
std::filesystem::path ExecutablePath();

// The per-user application-data folder; empty when the home folder is unknown.
std::filesystem::path RoamingAppDataFolder();

// The user's Documents folder; empty when the home folder is unknown.
std::filesystem::path DocumentsFolder();

// The home folder ($HOME, else the password database); empty when unknown.
std::filesystem::path HomeFolder();

// The folders the system's fonts are in, the user's own first:
// $XDG_DATA_HOME/fonts, ~/.local/share/fonts, /usr/local/share/fonts and
// /usr/share/fonts; on Windows the user's and the Windows folder's "Fonts".
std::vector<std::filesystem::path> FontFolders();

// The user's login name; empty when unknown.
std::string UserName();

// The user's full name as the account gives it (the first field of the
// password database's comment), else the login name; empty when unknown.
std::string UserDisplayName();

}  // namespace platform
