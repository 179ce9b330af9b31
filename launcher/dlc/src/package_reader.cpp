// The content package header and the walk of its file table's block chain.
#include "launcher/dlc/package_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "launcher/game_files/user_data.h"
#include "platform/byte_order.h"

namespace launcher {
namespace {

// 128 bytes hold 64 UTF-16 units. The 18 display name slots lie back to back from 0x411, so slot 1
// starts at 0x491.
constexpr size_t kNameSlotBytes = 128;
constexpr size_t kDisplayNameSlots = 18;
constexpr size_t kDisplayNamesAt = 0x411;
constexpr size_t kTitleNameAt = 0x1691;

constexpr uint64_t kBlockBytes = 4096;
// 64 entries of 64 bytes fill a 4096-byte block exactly, so the entry loop cannot run past its
// buffer.
constexpr size_t kEntriesPerBlock = 64;
constexpr size_t kEntryBytes = 64;
constexpr size_t kNameFieldBytes = 40;
constexpr uint32_t kEndOfChain = 0xFFFFFF;
// Bounds the work a header can ask for: at most 1024 blocks, or 65,536 entries, and as many steps
// in the search for repeated blocks.
constexpr uint32_t kMostTableBlocks = 1024;

// Blocks per hash table of each level, and where the levels start.
constexpr uint64_t kLevel0 = 170;
// The levels are powers of 170: 170 * 170 = 28900 and 170 * 170 * 170 = 4913000.
constexpr uint64_t kLevel1 = 28900;
constexpr uint64_t kLevel2 = 4913000;

// Used for the first block's number in the header; the block numbers in the hash entries are
// big-endian instead.
uint32_t LoadLE24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

// 0 when each hash table is one block, 1 when it is two.
unsigned TableShift(const PackageHeader& header) {
  return 1u - (header.block_separation & 1u);
}

// Rounds the header size up to a whole block: 4096 stays 4096, 4097 becomes 8192. Widening to 64
// bits first keeps the addition from wrapping.
uint64_t DataStart(const PackageHeader& header) {
  return (static_cast<uint64_t>(header.header_size) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

}  // namespace

bool HasPackageMagic(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  return std::memcmp(bytes.data(), "CON ", 4) == 0 || std::memcmp(bytes.data(), "LIVE", 4) == 0 ||
         std::memcmp(bytes.data(), "PIRS", 4) == 0;
}

bool ParsePackageHeader(std::span<const uint8_t> bytes, PackageHeader& header) {
  // This one size check covers the fixed offsets read below. On failure `header` is left as it
  // was.
  if (bytes.size() < kPackageHeaderBytes || !HasPackageMagic(bytes)) return false;
  const uint8_t* p = bytes.data();
  header = {};
  header.header_size = platform::LoadBE<uint32_t>(p + 0x340);
  header.content_type = platform::LoadBE<uint32_t>(p + 0x344);
  header.content_size = platform::LoadBE<uint64_t>(p + 0x34C);
  header.title_id = platform::LoadBE<uint32_t>(p + 0x360);
  header.block_separation = p[0x37B];
  // These two file table fields are little-endian, unlike the numbers around them.
  header.file_table_blocks = platform::LoadLE<uint16_t>(p + 0x37C);
  header.file_table_first_block = LoadLE24(p + 0x37E);
  header.descriptor_type = platform::LoadBE<uint32_t>(p + 0x3A9);
  // The display name is the first slot that is not empty, while `key_title` below comes from slot
  // 0 alone. It can thus be empty although a display name was found.
  for (size_t slot = 0; slot < kDisplayNameSlots && header.display_name.empty(); ++slot)
    header.display_name =
        Utf16BeToUtf8(p + kDisplayNamesAt + slot * kNameSlotBytes, kNameSlotBytes);
  for (size_t at = kDisplayNamesAt; at < kDisplayNamesAt + kNameSlotBytes; at += 2) {
    const char16_t unit = platform::LoadBE<uint16_t>(p + at);
    if (unit == 0) break;
    header.key_title.push_back(unit);
  }
  header.title_name = Utf16BeToUtf8(p + kTitleNameAt, kNameSlotBytes);
  return true;
}

// Adds to the block number the hash table blocks stored before it. With one-block tables, block 0
// lies at position 1, after the first table; block 170 lies at 170 + 2 + 1 = 173, after two level
// 0 tables and one level 1 table.
uint64_t PackageBlockOffset(const PackageHeader& header, uint32_t block) {
  const unsigned s = TableShift(header);
  const uint64_t b = block;
  uint64_t backing = b + (((b + kLevel0) / kLevel0) << s);
  if (b >= kLevel0) backing += ((b + kLevel1) / kLevel1) << s;
  if (b >= kLevel1) backing += ((b + kLevel2) / kLevel2) << s;
  return DataStart(header) + backing * kBlockBytes;
}

// Finds the level 0 table covering the block, then the last four bytes of its 24-byte entry. For
// block 170 with one-block tables that is 171 + 1 = 172, just before the block's own position 173,
// and entry 0. Must agree with the layout in PackageBlockOffset.
uint64_t PackageNextBlockOffset(const PackageHeader& header, uint32_t block) {
  const unsigned s = TableShift(header);
  const uint64_t b = block;
  uint64_t table = 0;
  if (b >= kLevel0) {
    table =
        b / kLevel0 * (kLevel0 + 1 + s) + (b >= kLevel1 ? (1u << s) : 0) + ((b / kLevel1 + 1) << s);
  }
  return DataStart(header) + table * kBlockBytes + (b % kLevel0) * 24 + 20;
}

// Names gathered before a fault are kept, with `problem` telling why the walk ended. A descriptor
// type other than 0 gives an empty table and no problem.
PackageFileTable ReadPackageFileTable(const PackageHeader& header, uint64_t file_size,
                                      const PackageReader& read) {
  PackageFileTable table;
  if (header.descriptor_type != 0) return table;
  const uint32_t count = header.file_table_blocks;
  const uint32_t limit = std::min(count, kMostTableBlocks);
  const auto fits = [file_size](uint64_t offset, uint64_t size) {
    // Comparing with what remains after `offset` avoids a sum that could wrap.
    return offset <= file_size && size <= file_size - offset;
  };
  // Only records the message; each caller must still leave the loop itself.
  const auto stop = [&table](const char* format, uint32_t block) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(block));
    table.problem = text;
  };
  std::vector<uint32_t> visited;
  std::array<uint8_t, kBlockBytes> bytes;
  uint32_t block = header.file_table_first_block;
  for (uint32_t i = 0; i < limit && block != kEndOfChain; ++i) {
    if (std::find(visited.begin(), visited.end(), block) != visited.end()) {
      stop("the file table's block chain comes back to block %u", block);
      break;
    }
    visited.push_back(block);
    const uint64_t at = PackageBlockOffset(header, block);
    if (!fits(at, kBlockBytes)) {
      stop("file table block %u lies past the end of the file", block);
      break;
    }
    if (!read(at, bytes.data(), bytes.size())) {
      stop("file table block %u could not be read", block);
      break;
    }
    for (size_t e = 0; e < kEntriesPerBlock; ++e) {
      const uint8_t* entry = bytes.data() + e * kEntryBytes;
      // A zero first byte ends this block's entries, but the walk still goes on to the next block.
      if (entry[0] == 0) break;
      const bool directory = (entry[40] & 0x80) != 0;
      // Parent 0xFFFF means the root; files in subdirectories are passed over.
      if (directory || platform::LoadBE<uint16_t>(entry + 50) != 0xFFFF) continue;
      // The length has room for 63, the name for 40.
      std::string name(reinterpret_cast<const char*>(entry),
                       std::min<size_t>(entry[40] & 0x3F, kNameFieldBytes));
      // A name's bytes are characters of the same code, Latin-1.
      std::string utf8;
      for (const char c : name) {
        // Only ASCII letters are lowered. Bytes from 0x80 up become two UTF-8 bytes: 0xE9 turns
        // into C3 A9.
        const uint8_t byte = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (byte < 0x80) {
          utf8.push_back(static_cast<char>(byte));
        } else {
          utf8.push_back(static_cast<char>(0xC0 | byte >> 6));
          utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
      }
      table.root_names.push_back(std::move(utf8));
    }
    // The last block needs no successor, so a missing hash entry for it is not reported as a
    // problem.
    if (i + 1 >= count) break;
    const uint64_t next_at = PackageNextBlockOffset(header, block);
    uint8_t next[4];
    if (!fits(next_at, sizeof next)) {
      stop("the hash table entry of block %u lies past the end of the file", block);
      break;
    }
    if (!read(next_at, next, sizeof next)) {
      stop("the hash table entry of block %u could not be read", block);
      break;
    }
    // The first of the four bytes is not part of the block number.
    block = static_cast<uint32_t>(next[1]) << 16 | static_cast<uint32_t>(next[2]) << 8 | next[3];
  }
  return table;
}

}  // namespace launcher
