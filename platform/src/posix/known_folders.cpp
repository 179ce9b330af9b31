/*
 * Finds the user's folders and names and the program's own location from environment variables,
 * the password database and /proc. Most lookups fall through a chain of sources, and an empty path
 * or string means that none of them answered. DocumentsFolder and RoamingAppDataFolder build their
 * defaults on HomeFolder, so without a home they have no default to offer.
 */
#include <pwd.h>
#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/known_folders.h"

namespace platform {
namespace {

std::filesystem::path EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  // XDG says relative values are to be ignored.
  if (v == nullptr || v[0] != '/') return {};
  return v;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs.
std::filesystem::path DocumentsFromUserDirs(const std::filesystem::path& home) {
  std::filesystem::path config = EnvFolder("XDG_CONFIG_HOME");
  if (config.empty()) config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  // The first usable line wins; a value that is neither under $HOME nor absolute is passed over. A
  // missing file ends the loop at once and gives an empty path.
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // "$HOME/Docs" leaves "Docs" to join. The slash has to go too, because joining an absolute
    // path would discard home.
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

}  // namespace

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  // The error_code overload reports a failed read through ec instead of throwing.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path ExecutableFolder() {
  return ExecutablePath().parent_path();
}

std::filesystem::path HomeFolder() {
  std::filesystem::path home = EnvFolder("HOME");
  if (!home.empty()) return home;
  // Reached when HOME is unset or not absolute.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

std::filesystem::path RoamingAppDataFolder() {
  std::filesystem::path data = EnvFolder("XDG_DATA_HOME");
  if (!data.empty()) return data;
  const std::filesystem::path home = HomeFolder();
  return home.empty() ? home : home / ".local" / "share";
}

std::filesystem::path DocumentsFolder() {
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  std::filesystem::path docs = DocumentsFromUserDirs(home);
  return docs.empty() ? home / "Documents" : docs;
}

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  const char* v = std::getenv("USER");
  return v != nullptr ? v : "";
}

std::string UserDisplayName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_gecos != nullptr) {
    std::string name = pw->pw_gecos;
    // The full name ends at the first comma: "Full Name,Room 4" becomes "Full Name". Without a
    // comma find returns npos, and min turns that into the present size, so nothing is cut.
    name.resize(std::min(name.find(','), name.size()));
    if (!name.empty()) return name;
  }
  return UserName();
}

std::vector<std::filesystem::path> FontFolders() {
  std::vector<std::filesystem::path> folders;
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && *data_home) {
    folders.emplace_back(std::filesystem::path(data_home) / "fonts");
  }
  folders.emplace_back(HomeFolder() / ".local/share/fonts");
  folders.emplace_back("/usr/local/share/fonts");
  folders.emplace_back("/usr/share/fonts");
  return folders;
}

}  // namespace platform
