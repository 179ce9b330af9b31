/*
 * Turns a plan into a map of byte chunks, then into a sparse file or an image in memory. Build
 * does the shared work: it takes the header from PackageHeaderBytes, places each table block and
 * its hash entry through Walk, and grows the recorded length to cover each chunk. WritePackage and
 * PackageBytes differ only in where they copy those chunks, so the same plan gives the same
 * contents in both. Nothing is kept between calls.
 */
#include "package_writer/package_writer.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/file_handle.h"

namespace launcher::fixtures {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kPerTable = 170;         // blocks a level-0 table covers
constexpr uint64_t kPerLevel1 = 170 * 170;  // blocks a level-1 table covers

// Big-endian; bytes of `value` above `size` are dropped. The caller must have sized `bytes`, as
// there is no bounds check.
void PutBE(std::string& bytes, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

void PutLE(std::string& bytes, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Adds no terminator: a shorter name ends at the zeros already in the buffer, and one of 64 units
// fills its slot completely.
void PutName(std::string& bytes, size_t at, const std::u16string& name) {
  for (size_t i = 0; i < name.size() && i < 64; ++i)
    PutBE(bytes, at + 2 * i, name[i], 2);
}

// Walks the data area from its start: a level-0 table stands before each
// run of 170 data blocks; the first level-1 table comes after the first run
// (a package of at most 170 blocks has no second level), each further one
// before the run that starts its 28,900 blocks, with the level-2 table
// before the second level-1 table.  Returns the index of `block` and sets
// that of its level-0 table.
uint64_t Walk(bool one_block_tables, uint32_t block, uint64_t* level0) {
  const uint64_t table = one_block_tables ? 1 : 2;
  uint64_t index = 0;
  uint64_t run_start = 0;
  const uint64_t runs = block / kPerTable;
  for (uint64_t run = 0; run <= runs; ++run) {
    const uint64_t first = run * kPerTable;
    // With one-block tables, run 0 takes indices 0 to 170, this table 171 and the next level-0
    // table 172, so block 170 lies at 173. With two-block tables it lies at 176.
    if (run == 1) index += table;  // level-1 table 0
    if (first >= kPerLevel1 && first % kPerLevel1 == 0) {
      // Block 28,900 with one-block tables: 170 runs of 171 blocks plus level-1 table 0 make
      // 29,071. The two tables added here put its level-0 table at 29,073 and the block at 29,074.
      if (first == kPerLevel1) index += table;  // level-2 table 0
      index += table;                           // level-1 table first / 28,900
    }
    run_start = index;
    index += table + kPerTable;
  }
  if (level0 != nullptr) *level0 = run_start;
  return run_start + table + block % kPerTable;
}

// The chunks of the file: offset and bytes, plus the file's length.
struct Chunks {
  // Keyed by file offset, so a later chunk at the same offset replaces the earlier one.
  std::map<uint64_t, std::string> at;
  uint64_t size = 0;
};

Chunks Build(const PackagePlan& plan, PackageLayout* layout) {
  Chunks chunks;
  const std::string header = PackageHeaderBytes(plan);
  chunks.at[0] = header;
  chunks.size = header.size();
  // Rounded up to a whole block: a header of 0x971A bytes puts the data area at 0xA000.
  const uint64_t start = (uint64_t{plan.header_size} + kBlock - 1) / kBlock * kBlock;

  std::vector<uint32_t> chain = plan.table_chain;
  if (chain.empty()) {
    // 64 entries need one block and 65 need two; no entries still give one empty block.
    const size_t blocks = std::max<size_t>(1, (plan.entries.size() + 63) / 64);
    for (size_t i = 0; i < blocks; ++i)
      chain.push_back(static_cast<uint32_t>(i));
  }
  PackageLayout placed;
  placed.data_start = start;
  for (size_t i = 0; i < chain.size(); ++i) {
    std::string block(kBlock, '\0');
    // Entries follow the chain's order, not the block numbers. An explicit chain too short for the
    // entries leaves the rest out.
    for (size_t e = 0; e < 64 && i * 64 + e < plan.entries.size(); ++e) {
      const PackageEntry& entry = plan.entries[i * 64 + e];
      const size_t at = e * 64;
      const size_t length = std::min<size_t>(entry.name.size(), 40);
      std::memcpy(&block[at], entry.name.data(), length);
      // The length is at most 40, so it stays clear of the flag bits: a 5-byte name gives 0x45 for
      // a file and 0x85 for a directory.
      block[at + 40] = static_cast<char>(length | (entry.directory ? 0x80 : 0x40));
      PutBE(block, at + 50, entry.path_indicator, 2);
    }
    const uint64_t offset = start + DataBlockIndex(plan.one_block_tables, chain[i]) * kBlock;
    chunks.at[offset] = block;
    chunks.size = std::max(chunks.size, offset + kBlock);
    placed.table_block_offsets.push_back(offset);

    // The hash entry: 20 bytes of hash, the status, the next block.
    const uint32_t next = i + 1 < chain.size() ? chain[i + 1] : plan.chain_end;
    std::string entry(24, '\0');
    entry[20] = static_cast<char>(0x80);
    PutBE(entry, 21, next & 0xFFFFFF, 3);
    const uint64_t table = start + Level0TableIndex(plan.one_block_tables, chain[i]) * kBlock;
    const uint64_t copies = plan.one_block_tables ? 1 : 2;
    // Both copies of a two-block table get the same entry, so the chain reads alike from either.
    for (uint64_t copy = 0; copy < copies; ++copy) {
      const uint64_t at = table + copy * kBlock + (chain[i] % kPerTable) * 24;
      chunks.at[at] = entry;
      chunks.size = std::max(chunks.size, at + 24);
    }
    // Points into the first copy only; a test that changes the link here leaves a second copy with
    // the old one.
    placed.next_entry_offsets.push_back(table + (chain[i] % kPerTable) * 24 + 20);
  }
  chunks.size = std::max(chunks.size, plan.minimum_size);
  placed.file_size = chunks.size;
  if (layout != nullptr) *layout = placed;
  return chunks;
}

}  // namespace

uint64_t DataBlockIndex(bool one_block_tables, uint32_t block) {
  return Walk(one_block_tables, block, nullptr);
}

uint64_t Level0TableIndex(bool one_block_tables, uint32_t block) {
  uint64_t level0 = 0;
  Walk(one_block_tables, block, &level0);
  return level0;
}

std::string PackageHeaderBytes(const PackagePlan& plan) {
  // 0x1711 is where the title name's 128 bytes end (0x1691 + 0x80), so the writes below stay in
  // range however small header_size is.
  std::string bytes(std::max<size_t>(plan.header_size, 0x1711), '\0');
  std::memcpy(bytes.data(), plan.magic.data(), std::min<size_t>(plan.magic.size(), 4));
  PutBE(bytes, 0x340, plan.header_size, 4);
  PutBE(bytes, 0x344, plan.content_type, 4);
  PutBE(bytes, 0x34C, plan.content_size, 8);
  PutBE(bytes, 0x360, plan.title_id, 4);
  bytes[0x379] = 0x24;  // the descriptor's size
  bytes[0x37B] = static_cast<char>(plan.one_block_tables ? 1 : 0);
  const size_t blocks = plan.table_chain.empty()
                            ? std::max<size_t>(1, (plan.entries.size() + 63) / 64)
                            : plan.table_chain.size();
  const uint32_t count =
      plan.table_block_count >= 0 ? static_cast<uint32_t>(plan.table_block_count) : blocks;
  // These two fields are little-endian, unlike the numbers around them. The count keeps only its
  // low 16 bits.
  PutLE(bytes, 0x37C, count, 2);
  PutLE(bytes, 0x37E, plan.table_chain.empty() ? 0 : plan.table_chain[0], 3);
  PutBE(bytes, 0x3A9, plan.descriptor_type, 4);
  for (size_t slot = 0; slot < plan.display_names.size() && slot < 18; ++slot)
    PutName(bytes, 0x411 + 128 * slot, plan.display_names[slot]);
  PutName(bytes, 0x1691, plan.title_name);
  return bytes;
}

bool WritePackage(const std::filesystem::path& path, const PackagePlan& plan,
                  PackageLayout* layout) {
  const Chunks chunks = Build(plan, layout);
  platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kCreate);
  if (!file.IsOpen()) return false;
  // The length is set first, so the ranges no chunk covers need no writes of their own.
  bool ok = platform::SetFileSize(file, chunks.size);
  for (const auto& [offset, bytes] : chunks.at) {
    if (!ok) break;
    ok = platform::WriteAllAt(file, bytes.data(), bytes.size(), offset);
  }
  // Close comes first in the test so that it runs even after a failed write.
  return file.Close() && ok;
}

std::string PackageBytes(const PackagePlan& plan, PackageLayout* layout) {
  const Chunks chunks = Build(plan, layout);
  // Allocates the full length, holes included, so a high block number in the chain costs that much
  // memory.
  std::string file(chunks.size, '\0');
  for (const auto& [offset, bytes] : chunks.at)
    std::memcpy(&file[offset], bytes.data(), bytes.size());
  return file;
}

}  // namespace launcher::fixtures
