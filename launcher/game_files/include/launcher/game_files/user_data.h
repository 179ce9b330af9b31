// The user-data folder both programs share, the content folders below it,
// and the small helpers the DLC pages share.
//
//   [SECTION] User-data and content folders
//   [SECTION] Text conversions
//   [SECTION] Folder size and package thumbnails
//
// Every path function takes the launcher's folder (the folder of its options
// file, beside its executable) and computes its path anew on each call; none
// reports a failure and none creates a folder below the user-data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// [SECTION] User-data and content folders
//
// U = UserDataFolder, G = U/0000000000000000/3C710D2E (the game's folder):
//   G/00000002                          TitleContentFolder (packages turned on)
//   G/Disabled DLC                      DisabledDlcFolder (packages turned off)
//   G/Disabled DLC/turned on by the player.txt
//   G/Headers/00000002/<name>.header    DlcHeaderPath
//   G/dlc_library.txt, G/content_packages.txt

// `<launcher folder>/userdata`, created with its parents, when a file can be
// created in it; otherwise `tamba` in the user's Documents folder (not
// created here).  When the Documents folder is unknown as well, the
// `userdata` path all the same.
std::filesystem::path UserDataFolder(const std::filesystem::path& launcher_folder);

// G/00000002: one folder per installed package that is turned on; G is its
// parent folder.
std::filesystem::path TitleContentFolder(const std::filesystem::path& launcher_folder);
// G/Disabled DLC: installed packages that are turned off.
std::filesystem::path DisabledDlcFolder(const std::filesystem::path& launcher_folder);
// G/Disabled DLC/turned on by the player.txt
std::filesystem::path TurnedOnByPlayerPath(const std::filesystem::path& launcher_folder);
// G/dlc_library.txt
std::filesystem::path DlcLibraryPath(const std::filesystem::path& launcher_folder);
// G/content_packages.txt
std::filesystem::path ContentPackagesPath(const std::filesystem::path& launcher_folder);
// G/Headers/00000002/<package folder name>.header
std::filesystem::path DlcHeaderPath(const std::filesystem::path& launcher_folder,
                                    const std::filesystem::path& package_folder_name);

// [SECTION] Text conversions

// UTF-8 up to its first zero byte as UTF-16; ill-formed sequences become
// U+FFFD.  An empty input gives an empty result.
std::u16string Utf8ToWide(std::string_view text);

// Big-endian UTF-16 as package files store names: pairs of bytes (an odd
// last byte is ignored) up to the first zero unit, trailing spaces removed,
// unpaired surrogates as U+FFFD.
std::string Utf16BeToUtf8(const uint8_t* bytes, size_t count);

// [SECTION] Folder size and package thumbnails

// Sum of the sizes of the regular files in `folder` and all its subfolders
// (links to folders are not followed, folders that cannot be entered are
// skipped).  A missing folder gives 0; an error while walking ends the walk
// with the total so far.
uint64_t FolderBytes(const std::filesystem::path& folder);

// The PNG picture an Xbox 360 package file carries in its header: the title
// thumbnail, else the package thumbnail; empty when the file is not a
// package, is shorter than its header, or carries neither picture.  Reads at
// most the header's 38,682 bytes.
std::vector<uint8_t> ReadPackageThumbnail(const std::filesystem::path& package_path);

}  // namespace launcher
