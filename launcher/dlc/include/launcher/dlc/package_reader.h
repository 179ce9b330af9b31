// Xbox 360 content packages as the DLC scan reads them: the header fields
// the DLC page shows, and the names of the files in the package's root
// directory from its file table.
//
//   [SECTION] Header
//   [SECTION] File table
//
// Safe on any bytes: the header is read from a buffer of known length, every
// read of the file table is checked against the file's size before it is
// made, and the table's block chain is followed at most 1,024 blocks and
// never twice through the same block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace launcher {

// [SECTION] Header

// The header's bytes the scan reads: up to and including the title name.
inline constexpr size_t kPackageHeaderBytes = 0x1711;  // 5,905
// The content type of downloadable content.
inline constexpr uint32_t kDlcContentType = 2;

struct PackageHeader {
  uint32_t header_size = 0;             // 0x340; the data area starts at it rounded up to 4,096
  uint32_t content_type = 0;            // 0x344
  uint64_t content_size = 0;            // 0x34C; what an extracted copy should measure
  uint32_t title_id = 0;                // 0x360
  uint8_t block_separation = 0;         // 0x37B; bit 0 picks the hash tables' layout
  uint16_t file_table_blocks = 0;       // 0x37C, little-endian
  uint32_t file_table_first_block = 0;  // 0x37E, 24 bits little-endian
  uint32_t descriptor_type = 0;         // 0x3A9; 0: the file table is read
  std::string display_name;             // the first of the 18 name slots that is not empty
  std::u16string key_title;             // slot 0's units up to its first zero, trailing spaces kept
  std::string title_name;               // 0x1691
};

// Whether the bytes begin with "CON ", "LIVE" or "PIRS".
bool HasPackageMagic(std::span<const uint8_t> bytes);

// Reads the header from a file's first bytes; false when fewer than 5,905
// are given or the magic is none of the three.
bool ParsePackageHeader(std::span<const uint8_t> bytes, PackageHeader& header);

// [SECTION] File table

// Reads `size` bytes at `offset` of the package file; false when it cannot.
using PackageReader = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;

struct PackageFileTable {
  // The names of the root directory's files, ASCII letters in lower case.
  std::vector<std::string> root_names;
  // Empty when the chain was read to its end; otherwise why the reading
  // stopped (the names read before are kept).
  std::string problem;
};

// The file offset of data block `block` and of the 4 bytes of the hash table
// entry that ends with the number of the block after it.
uint64_t PackageBlockOffset(const PackageHeader& header, uint32_t block);
uint64_t PackageNextBlockOffset(const PackageHeader& header, uint32_t block);

// Follows the file table's chain (at most min(block count, 1,024) blocks) in
// a package file of `file_size` bytes.  A package whose descriptor type is
// not 0 has no root names.
PackageFileTable ReadPackageFileTable(const PackageHeader& header, uint64_t file_size,
                                      const PackageReader& read);

}  // namespace launcher
