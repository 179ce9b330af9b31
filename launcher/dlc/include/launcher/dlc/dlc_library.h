// The DLC library: the folder where the player keeps their content packages
// (any games'), the player's choices for the packages in it, the scan that
// finds the packages, and the list of packages the game reads where they lie.
//
//   [SECTION] The library file (dlc_library.txt)
//   [SECTION] The library and its scan
//   [SECTION] The game's list (content_packages.txt)
//   [SECTION] Extracted copies
//
// Paths are filesystem paths; names, entries and the files' contents are
// UTF-8.  Both text files have CR LF line ends and no byte-order mark, and
// each is replaced whole (never written in place) so that a reader sees the
// old file or the new one.  Nothing here reports a failure: what cannot be
// read is left out, and what cannot be written keeps its earlier content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace launcher {

// [SECTION] The library file (dlc_library.txt)

struct DlcLibraryFile {
  std::filesystem::path folder;     // empty while no folder is chosen
  std::set<std::string> on_paths;   // not made for this game, turned on by the player
  std::set<std::string> off_paths;  // made for this game, turned off by the player
};

// The file's first line.
inline constexpr std::string_view kDlcLibraryComment =
    "# The DLC page's folder and the player's choices (paths in the folder).";

// The file's text: the comment, "folder=", the "on=" and then the "off="
// lines, each ended by CR LF.  Entries holding a line break are left out.
std::string DlcLibraryFileText(const DlcLibraryFile& record);
DlcLibraryFile ParseDlcLibraryFile(std::string_view text);

// A missing or unreadable file gives an empty record.
DlcLibraryFile ReadDlcLibraryFile(const std::filesystem::path& launcher_folder);
void WriteDlcLibraryFile(const std::filesystem::path& launcher_folder,
                         const DlcLibraryFile& record);
std::filesystem::path DlcLibraryFolder(const std::filesystem::path& launcher_folder);
// Replaces the folder and keeps the choices.  A folder whose name holds a
// line break is refused (false, nothing written): the file could not hold it.
bool SetDlcLibraryFolder(const std::filesystem::path& launcher_folder,
                         const std::filesystem::path& folder);

// [SECTION] The library and its scan

struct DlcLibraryEntry {
  std::filesystem::path path;  // the library folder as stored, then the path below it
  std::string relative_path;   // below the folder, elements joined with "\"
  std::string display_name;    // the header's, else the file name
  uint32_t title_id = 0;
  std::string title_name;
  uint64_t file_size = 0;
  bool for_this_game = false;
  bool turned_on = false;
  std::string copy_name;  // the installed folder that holds an extracted copy; empty: none
  uint64_t copy_bytes = 0;
};

struct DlcLibrary {
  std::filesystem::path folder;  // as dlc_library.txt names it; empty: none chosen
  bool folder_found = false;
  std::vector<DlcLibraryEntry> packages;  // ascending by display name (bytes)

  int64_t ForThisGameCount() const;
  int64_t CopyCount() const;
  uint64_t CopyBytes() const;
};

// What bounds a scan.
struct DlcScanLimits {
  uint64_t most_entries = 20000;  // entries of the folder tree examined
  int deepest_entry = 6;          // folders at this depth are not entered
};

// Whether a package key is one of the packages known to be made for the game.
using KnownKeyTest = bool (*)(uint32_t key);

// Scans the folder dlc_library.txt names: packages by their header, whether
// each is made for this game (a known key, or its own manifest in its root
// directory), on or off by default and the player's choices, the extracted
// copies among the installed folders; then rewrites content_packages.txt
// (deletes it when no folder is chosen; leaves it when the folder is not
// found).  Damaged packages are left out or read as far as they can be, each
// with one log line.
DlcLibrary ScanDlcLibrary(const std::filesystem::path& launcher_folder);
DlcLibrary ScanDlcLibrary(const std::filesystem::path& launcher_folder, KnownKeyTest known,
                          const DlcScanLimits& limits = {});

// The name of a package's own manifest file: "cmanifest_", the key in
// lower-case hexadecimal without leading zeros, ".pak.xen".
std::string ManifestName(uint32_t key);

// [SECTION] The game's list (content_packages.txt)

// The comment line naming the folder, then the full path of every package
// that is on and has no extracted copy, each line ended by CR LF.
std::string ContentPackagesText(const DlcLibrary& library);
// Writes the list, or deletes it when the library names no folder.
void WriteContentPackages(const std::filesystem::path& launcher_folder, const DlcLibrary& library);
// Turns one package on or off: the held library, the player's choices in
// dlc_library.txt (departures from the default only) and the game's list.
// An index past the packages changes nothing.
void SetDlcPackageOn(const std::filesystem::path& launcher_folder, DlcLibrary& library,
                     uint64_t index, bool on);

// [SECTION] Extracted copies

struct FreedDlc {
  int64_t count = 0;   // copies deleted
  uint64_t bytes = 0;  // their sizes as the scan measured them
};

// Deletes the extracted copy of every package that has one.
FreedDlc FreeDlcCopies(const std::filesystem::path& launcher_folder, const DlcLibrary& library);

}  // namespace launcher
