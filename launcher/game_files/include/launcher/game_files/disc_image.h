// Xbox 360 disc images: the listing of the console's disc file system inside
// an image file, single files read out of it, and the check that an image is
// the one version of the game the translated code was made from.
//
//   [SECTION] Listing and reading
//   [SECTION] Image check
//
// Everything here is a pure function of the image file: no state is kept
// between calls, each call opens its own handle, and several may run at once.
// Bad data never throws; it becomes a result code, a status or false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// [SECTION] Listing and reading

// One file of the disc.
struct DiscFile {
  std::string path;     // UTF-8, relative to the root, "/" between levels
  uint64_t offset = 0;  // absolute byte offset of the data in the image file
  uint64_t size = 0;
};

// Every directory and file of the disc, in walk order: within one directory
// each entry before its subtrees, the right subtree before the left, and a
// subdirectory's whole content at the moment its entry is met.
struct DiscListing {
  uint64_t partition_offset = 0;         // where the file system was found
  std::vector<std::string> directories;  // UTF-8 paths, no leading or trailing "/"
  std::vector<DiscFile> files;
  uint64_t total_bytes = 0;  // sum of the files' sizes; never above the image's size
};

// Results of OpenDiscImage.
enum DiscImageResult : int {
  kDiscListed = 0,        // the listing holds at least one file
  kDiscCannotOpen = 1,    // the image file cannot be opened
  kDiscNoFileSystem = 2,  // no partition offset holds a volume descriptor
  kDiscDamaged = 3,       // the walk failed or listed no file
};

// Clears `listing` and fills it from the image.  Any fault anywhere in the
// tree fails the whole listing (kDiscDamaged, and `listing` is then not to be
// used): an offset or size past the image's end, a name that is not a safe
// file name on every host (see IsSafeDiscName) or that differs from a
// sibling's only in letter case, nesting deeper than 32 levels, a directory
// table above 64 MiB or met twice, more than 100,001 names, or files or
// tables that together are larger than the image.
int OpenDiscImage(const std::filesystem::path& image_path, DiscListing& listing);

// Reads one file of a listing into `bytes` (at most 256 MiB); false when it
// is larger, lies past the image's end or cannot be read.
bool ReadDiscFile(const std::filesystem::path& image_path, const DiscFile& file,
                  std::vector<uint8_t>& bytes);

// Whether a name from a disc (Latin-1 bytes, one directory level) may become
// a file name: not empty; no control byte and none of < > : " / \ | ? *;
// not ending in a space or a full stop (which also refuses ".", ".." and
// names made only of dots); not a reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$, also with an extension).
bool IsSafeDiscName(std::string_view latin1_name);

// [SECTION] Image check

// The game's title identifier, inside its executable.
// Also defined beside the achievements and the disc image check; whichever
// header comes first defines it.
#ifndef CORVANE_GAME_TITLE_ID_DEFINED
#define CORVANE_GAME_TITLE_ID_DEFINED
inline constexpr uint32_t kGameTitleId = 0x3C710D2E;
#endif

// The CRC-32 of the `default.xex` of the release the game program was made
// from (set when the programs are built; the game checks the same value);
// none when the build was given none, and the version is then unknown.
extern const std::optional<uint32_t> kExpectedDefaultXexCrc;

// Outcomes of CheckIso, in the order they are decided.
enum IsoStatus : int32_t {
  kIsoUsable = 0,        // this game, the expected version
  kIsoUnreadable = 1,    // cannot be opened or listed, or default.xex cannot be read
  kIsoNotXbox360 = 2,    // no disc file system
  kIsoNoDefaultXex = 3,  // no default.xex in the root (letter case ignored)
  kIsoOtherGame = 4,     // another title identifier
  kIsoOtherVersion = 5,  // the game's title identifier, another checksum
};

struct IsoCheck {
  int32_t status = kIsoUnreadable;
  std::filesystem::path image_path;
  int64_t file_size = -1;  // -1 when it cannot be read
  DiscListing
      listing;  // meaningful for kIsoUsable, kIsoNoDefaultXex, kIsoOtherGame, kIsoOtherVersion
  uint32_t title_id = 0;  // 0 when not read or not found
  uint32_t default_xex_crc = 0;
};

// Lists the image and checks its `default.xex` against the game's title
// identifier and `expected_crc` (an empty `default.xex` is never the
// expected version; without `expected_crc` any other is taken).  Reads only the descriptor, the
// directory tables and `default.xex`, never the whole image.
IsoCheck CheckIso(const std::filesystem::path& image_path,
                  std::optional<uint32_t> expected_crc = kExpectedDefaultXexCrc);

// The title identifier in an executable's execution information; 0 when the
// bytes are not an XEX2 file or carry none.
uint32_t XexTitleId(std::span<const uint8_t> bytes);

// Whether a disc path names the game's executable in the root ("default.xex",
// ASCII letter case ignored).
bool IsRootDefaultXex(std::string_view disc_path);

}  // namespace launcher
