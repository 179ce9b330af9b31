// Synthetic Xbox 360 content packages for tests: the header fields the
// launcher reads (magic, sizes, content type, title id, the hash tables'
// layout, the file table's place, the 18 display names and the title name)
// and a file table laid out in data blocks with the block chain kept in the
// level-0 hash tables.  The data area is laid out block by block the way
// the container places its hash tables, not with the launcher's formula, so
// tests compare the two.  Files are sparse: only the header, the table's
// blocks and their hash entries are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher::fixtures {

// One entry of the file table.
struct PackageEntry {
  std::string name;  // at most 40 bytes, stored as is
  bool directory = false;
  uint16_t path_indicator = 0xFFFF;  // 0xFFFF: in the root directory
};

struct PackagePlan {
  std::string magic = "LIVE";  // 4 bytes
  uint32_t header_size = 0x971A;
  uint32_t content_type = 2;
  uint64_t content_size = 0;
  uint32_t title_id = 0x3C710D2E;
  // Each hash table one block (block separation bit 0 set) or two.
  bool one_block_tables = true;
  std::vector<std::u16string> display_names;  // slots 0.. (at most 18, 64 units each)
  std::u16string title_name;
  uint32_t descriptor_type = 0;
  std::vector<PackageEntry> entries;  // 64 per table block, in order
  // The data blocks the file table lies in, in chain order; empty: block 0
  // and on, as many as the entries need (at least one).
  std::vector<uint32_t> table_chain;
  // What the last block's hash entry names as its successor.
  uint32_t chain_end = 0xFFFFFF;
  // The block count the header gives; -1: the chain's length.
  int32_t table_block_count = -1;
  // The file is made at least this long (sparse).
  uint64_t minimum_size = 0;
};

// Where the writer put things (byte offsets in the file).
struct PackageLayout {
  uint64_t data_start = 0;
  std::vector<uint64_t> table_block_offsets;  // for each block of the chain
  std::vector<uint64_t> next_entry_offsets;   // the 4 bytes ending with the next block number
  uint64_t file_size = 0;
};

// The index, counted in blocks from the data area's start, of data block
// `block` and of the level-0 hash table that covers it.
uint64_t DataBlockIndex(bool one_block_tables, uint32_t block);
uint64_t Level0TableIndex(bool one_block_tables, uint32_t block);

// The 5,905+ header bytes alone (header_size bytes, at least 0x1711).
std::string PackageHeaderBytes(const PackagePlan& plan);

// Writes the package; false when the file cannot be written.
bool WritePackage(const std::filesystem::path& path, const PackagePlan& plan,
                  PackageLayout* layout = nullptr);

// The same package in memory (for the fuzz target): the whole file, holes
// as zeros.
std::string PackageBytes(const PackagePlan& plan, PackageLayout* layout = nullptr);

}  // namespace launcher::fixtures
