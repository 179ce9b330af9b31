// The content package reader against packages the package writer lays out
// block by block: the header's fields at their offsets, the data blocks and
// hash entries of both table layouts across level-0 and level-1 tables, the
// root names of chains that span hash tables, and hostile chains (loops,
// blocks past the end, more than 1,024 blocks) read within bounds.
#include "launcher/dlc/package_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "package_writer/package_writer.h"
#include "platform/file_handle.h"
#include "platform/process.h"

namespace {

using launcher::PackageHeader;
using launcher::fixtures::PackageBytes;
using launcher::fixtures::PackageEntry;
using launcher::fixtures::PackagePlan;

// The span only borrows the string's bytes, so the string must outlive it. A temporary is fine
// within a single call expression, since it lives until that expression ends.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A failed parse is recorded as a non-fatal failure, so the caller still gets a header and its
// later checks run on whatever was filled in.
PackageHeader HeaderOf(const std::string& file) {
  PackageHeader header;
  EXPECT_TRUE(launcher::ParsePackageHeader(Bytes(file), header));
  return header;
}

// Runs the reader over a package held in memory. The lambda stands in for a file read and returns
// false for a range that doesn't lie wholly within the string.
launcher::PackageFileTable TableOf(const std::string& file) {
  const PackageHeader header = HeaderOf(file);
  return launcher::ReadPackageFileTable(header, file.size(),
                                        [&file](uint64_t offset, uint8_t* out, size_t size) {
                                          // The offset is tested first, so the unsigned
                                          // subtraction after it can't wrap round to a huge size.
                                          if (offset > file.size() || size > file.size() - offset)
                                            return false;
                                          std::memcpy(out, file.data() + offset, size);
                                          return true;
                                        });
}

// The table of a package written to a sparse file (a chain in level-1
// tables lies past 100 MiB).
launcher::PackageFileTable TableOfFile(const PackagePlan& plan) {
  // The process id keeps test processes that run at the same time off each other's file. Within
  // one process the path is the same on each call, which works because the file is removed before
  // returning.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("corvane_package_reader_" + std::to_string(platform::CurrentProcessId()) + ".pkg");
  EXPECT_TRUE(launcher::fixtures::WritePackage(path, plan));
  // Stays empty if the file can't be opened or its head can't be read, so the caller's check on
  // the number of names fails.
  launcher::PackageFileTable table;
  {
    // The inner braces end this handle's life before the file is removed below; Windows may refuse
    // to delete a file that is still open.
    const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kRead);
    // 5905 (0x1711) is the shortest header the parser accepts, so the head alone is enough and the
    // large file is never loaded whole.
    std::string head(5905, '\0');
    if (file.IsOpen() && platform::ReadSomeAt(file, head.data(), head.size(), 0) == 5905) {
      table = launcher::ReadPackageFileTable(
          HeaderOf(head), std::filesystem::file_size(path),
          [&file](uint64_t offset, uint8_t* out, size_t size) {
            // A short read counts as a failure, as does a negative result; the cast keeps the
            // comparison signed.
            return platform::ReadSomeAt(file, out, size, offset) == static_cast<int64_t>(size);
          });
    }
  }
  std::filesystem::remove(path);
  return table;
}

TEST(PackageHeader, WriterPutsTheFieldsAtTheirOffsets) {
  PackagePlan plan;
  plan.magic = "CON ";
  // Not a multiple of 4096, so the size check below also shows that the header bytes come without
  // padding up to the next block.
  plan.header_size = 0xA123;
  plan.content_size = 0x0102030405060708ull;
  plan.title_id = 0x41560817;
  plan.one_block_tables = false;
  // Three different bytes, so a wrong byte order would show at 0x37E.
  plan.table_chain = {0x0A0B0C};
  plan.table_block_count = 0x0201;
  plan.display_names = {u"Ab"};
  plan.title_name = u"T";
  const std::string bytes = launcher::fixtures::PackageHeaderBytes(plan);
  ASSERT_EQ(bytes.size(), 0xA123u);
  EXPECT_EQ(bytes.substr(0, 4), "CON ");
  // The explicit length is needed because the text starts with zero bytes; built from the bare
  // literal, the string would end at the first of them.
  EXPECT_EQ(bytes.substr(0x340, 4), std::string("\x00\x00\xA1\x23", 4));
  EXPECT_EQ(bytes.substr(0x344, 4), std::string("\x00\x00\x00\x02", 4));
  EXPECT_EQ(bytes.substr(0x34C, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(bytes.substr(0x360, 4), "\x41\x56\x08\x17");
  // Zero stands for the two-block table layout; the next test reads 1 here for a package with
  // one-block tables.
  EXPECT_EQ(bytes[0x37B], 0);
  EXPECT_EQ(bytes.substr(0x37C, 2), "\x01\x02");      // little-endian count
  EXPECT_EQ(bytes.substr(0x37E, 3), "\x0C\x0B\x0A");  // little-endian, low byte first
  // UTF-16 with the high byte first, then a zero unit. The literal is split because a hex escape
  // takes in every hex digit that follows, so "\x00A" would be one character.
  EXPECT_EQ(bytes.substr(0x411, 6), std::string("\x00"
                                                "A\x00"
                                                "b\x00\x00",
                                                6));
  EXPECT_EQ(bytes.substr(0x1691, 4), std::string("\x00T\x00\x00", 4));
}

TEST(PackageHeader, ReadsTheFieldsAndNames) {
  PackagePlan plan;
  plan.header_size = 0x971A;
  plan.content_type = 7;
  plan.content_size = 123456789012ull;
  plan.title_id = 0x3C710D2E;
  plan.table_chain = {513};
  plan.table_block_count = 3;
  plan.descriptor_type = 1;
  plan.display_names = {u"", u"Second  ", u"Third"};
  plan.title_name = u"Velvance  ";
  const PackageHeader header = HeaderOf(launcher::fixtures::PackageHeaderBytes(plan));
  EXPECT_EQ(header.header_size, 0x971Au);
  EXPECT_EQ(header.content_type, 7u);
  EXPECT_EQ(header.content_size, 123456789012ull);
  EXPECT_EQ(header.title_id, 0x3C710D2Eu);
  EXPECT_EQ(header.block_separation, 1);
  EXPECT_EQ(header.file_table_blocks, 3);
  EXPECT_EQ(header.file_table_first_block, 513u);
  EXPECT_EQ(header.descriptor_type, 1u);
  // The shown name comes from the first slot that has text, here slot 1, and is trimmed.
  EXPECT_EQ(header.display_name, "Second");  // slot 0 empty, trailing spaces removed
  EXPECT_EQ(header.key_title, u"");          // the key comes from slot 0 alone
  EXPECT_EQ(header.title_name, "Velvance");

  // Unlike the shown name, the key title keeps its trailing spaces, since a key computed from it
  // would change with them.
  plan.display_names = {u"Key  "};
  EXPECT_EQ(HeaderOf(launcher::fixtures::PackageHeaderBytes(plan)).key_title, u"Key  ");
  // A full slot has no room for a terminating zero, so the name has to end at the slot's length:
  // 70 units go in and 64 come back.
  plan.display_names = {std::u16string(70, u'x')};  // a slot holds 64 units
  EXPECT_EQ(HeaderOf(launcher::fixtures::PackageHeaderBytes(plan)).key_title.size(), 64u);
}

TEST(PackageHeader, RefusesShortHeadersAndOtherMagics) {
  PackagePlan plan;
  // 0x1711 is 5905, exactly the minimum; one byte fewer must be refused.
  plan.header_size = 0x1711;
  std::string bytes = launcher::fixtures::PackageHeaderBytes(plan);
  ASSERT_EQ(bytes.size(), 5905u);
  PackageHeader header;
  EXPECT_TRUE(launcher::ParsePackageHeader(Bytes(bytes), header));
  EXPECT_FALSE(launcher::ParsePackageHeader(Bytes(bytes.substr(0, 5904)), header));
  // The near misses show that all four bytes count, the trailing space of "CON " included, and
  // that letter case matters.
  for (const char* magic : {"LIVE", "PIRS", "CON ", "CONX", "live", "XLIV"}) {
    std::memcpy(bytes.data(), magic, 4);
    const bool known = std::strcmp(magic, "LIVE") == 0 || std::strcmp(magic, "PIRS") == 0 ||
                       std::strcmp(magic, "CON ") == 0;
    EXPECT_EQ(launcher::ParsePackageHeader(Bytes(bytes), header), known) << magic;
  }
}

// The formula's block places against the writer's block-by-block layout,
// and a few worked out by hand.
TEST(PackageBlocks, OffsetsMatchTheLayoutInBothForms) {
  for (const bool one_block : {true, false}) {
    PackagePlan plan;
    // The header size is rounded up to the next multiple of 4096 to find where the block area
    // starts.
    plan.header_size = 0x971A;  // data from 0xA000
    plan.one_block_tables = one_block;
    const PackageHeader header = HeaderOf(launcher::fixtures::PackageHeaderBytes(plan));
    // The numbers sit on both sides of the places where a new table begins: each 170 blocks for
    // level 0 and each 28,900 (170 * 170) for level 1. The last one, 4912999, is 170 * 170 * 170 -
    // 1.
    for (const uint32_t b : {0u, 1u, 169u, 170u, 171u, 339u, 340u, 28899u, 28900u, 28901u, 57799u,
                             57800u, 1000000u, 4912999u}) {
      EXPECT_EQ(launcher::PackageBlockOffset(header, b),
                0xA000 + launcher::fixtures::DataBlockIndex(one_block, b) * 4096)
          << b << (one_block ? " one" : " two");
      // A block's hash entry is 24 bytes long and the next block's number starts at byte 20 of it.
      // For block 171 that is entry 1 of the second table, 24 + 20 = 44 bytes in.
      EXPECT_EQ(
          launcher::PackageNextBlockOffset(header, b),
          0xA000 + launcher::fixtures::Level0TableIndex(one_block, b) * 4096 + (b % 170) * 24 + 20)
          << b << (one_block ? " one" : " two");
    }
  }
  // One-block tables: table, 170 blocks, the first level-1 table, table, ...
  PackagePlan plan;
  // Already a multiple of 4096, so rounding leaves it alone and the block area starts right at
  // 0x1000.
  plan.header_size = 0x1000;
  PackageHeader header = HeaderOf(launcher::fixtures::PackageHeaderBytes(plan));
  EXPECT_EQ(launcher::PackageBlockOffset(header, 0), 0x1000u + 1 * 4096);
  // Index 0 is the first table, 1 to 170 hold data, 171 is the level-1 table and 172 the second
  // level-0 table, which puts block 170 at 173.
  EXPECT_EQ(launcher::PackageBlockOffset(header, 170), 0x1000u + 173 * 4096);
  EXPECT_EQ(launcher::PackageNextBlockOffset(header, 170), 0x1000u + 172 * 4096 + 20);
  // Before block 28900 lie 28,900 data blocks, 171 level-0 tables, two level-1 tables and one
  // level-2 table: 29,074 in all.
  EXPECT_EQ(launcher::PackageBlockOffset(header, 28900), 0x1000u + 29074ull * 4096);
  plan.one_block_tables = false;
  header = HeaderOf(launcher::fixtures::PackageHeaderBytes(plan));
  EXPECT_EQ(launcher::PackageBlockOffset(header, 0), 0x1000u + 2 * 4096);
  // Each table now takes two blocks: 2 + 170 + 2 for level 1 + 2 for the next level-0 table = 176.
  // The entry below is looked up in the first block of that last pair, 174.
  EXPECT_EQ(launcher::PackageBlockOffset(header, 170), 0x1000u + 176 * 4096);
  EXPECT_EQ(launcher::PackageNextBlockOffset(header, 170), 0x1000u + 174 * 4096 + 20);
}

TEST(PackageFileTable, RootNamesAcrossChainsThatSpanHashTables) {
  // 200 entries at 64 to a block fill three blocks and 8 places of a fourth, so each chain below
  // needs four blocks.
  std::vector<PackageEntry> entries;
  for (int i = 0; i < 200; ++i)
    entries.push_back({"File" + std::to_string(i) + ".BIN"});
  entries[3] = {"Media", true};           // a directory
  entries[70] = {"inner.bin", false, 2};  // in a sub-directory
  entries[150] = {"CManifest_AB.pak.XEN"};
  struct Case {
    const char* what;
    bool one_block;
    std::vector<uint32_t> chain;
  };
  // The reader must follow the links rather than count upwards, so some chains also jump
  // backwards, such as 340 to 5 and 28901 to 28899.
  const Case cases[] = {
      {"one level-0 table", true, {0, 1, 2, 3}},
      {"across level-0 tables", true, {169, 170, 340, 5}},
      {"two-block tables across level-0 tables", false, {168, 171, 339, 341}},
      {"across level-1 tables", true, {28899, 2, 28900, 57801}},
      {"two-block tables across level-1 tables", false, {1, 28901, 28899, 30000}},
  };
  for (const Case& c : cases) {
    PackagePlan plan;
    plan.one_block_tables = c.one_block;
    plan.entries = entries;
    plan.table_chain = c.chain;
    plan.table_block_count = 4;
    const launcher::PackageFileTable table = TableOfFile(plan);
    EXPECT_EQ(table.problem, "") << c.what;
    // 200 entries less the directory and the file that isn't in the root.
    ASSERT_EQ(table.root_names.size(), 198u) << c.what;
    EXPECT_EQ(table.root_names[0], "file0.bin") << c.what;
    EXPECT_EQ(table.root_names[3], "file4.bin") << c.what;  // after the directory
    EXPECT_NE(std::find(table.root_names.begin(), table.root_names.end(), "cmanifest_ab.pak.xen"),
              table.root_names.end())
        << c.what;
    EXPECT_EQ(std::find(table.root_names.begin(), table.root_names.end(), "inner.bin"),
              table.root_names.end())
        << c.what;
  }
}

TEST(PackageFileTable, StopsAtTheCountAnEmptyEntryAndOtherDescriptors) {
  PackagePlan plan;
  for (int i = 0; i < 130; ++i)
    plan.entries.push_back({"n" + std::to_string(i)});
  plan.table_block_count = 2;  // the third block is not read
  // The 130 entries lie in blocks of 64, 64 and 2, so two blocks give 128 names.
  EXPECT_EQ(TableOf(PackageBytes(plan)).root_names.size(), 128u);
  plan.table_block_count = 0;  // no block at all
  EXPECT_EQ(TableOf(PackageBytes(plan)).root_names.size(), 0u);
  // With -1 all three blocks are read again, as the sum below shows.
  plan.table_block_count = -1;
  plan.entries[10].name.clear();  // an entry without a name ends its block
  // Only the rest of the first block is lost: n0 to n9 remain, and the blocks after it still give
  // 64 and 2 names.
  EXPECT_EQ(TableOf(PackageBytes(plan)).root_names.size(), 10u + 64 + 2);
  // The table is still in the file, but with this descriptor type no names are read from it.
  plan.descriptor_type = 1;
  EXPECT_EQ(TableOf(PackageBytes(plan)).root_names.size(), 0u);
}

TEST(PackageFileTable, HostileChainsStayInBounds) {
  struct Case {
    const char* what;
    std::vector<uint32_t> chain;
    // The next-block number stored for the chain's last block; 0xFFFFFF ends the chain normally.
    uint32_t chain_end;
    // Larger than the chain's real length in each case, so it's the chain and not the count that
    // has to stop the walk.
    int32_t count;
    // One name for each block read; names found before a problem are kept.
    size_t names;
    const char* problem;
  };
  const Case cases[] = {
      {"a loop back to the first block",
       {0, 1},
       0,
       10,
       2,
       "the file table's block chain comes back to block 0"},
      {"a block that names itself",
       {7},
       7,
       5,
       1,
       "the file table's block chain comes back to block 7"},
      {"a next block past the end",
       {0},
       900000,
       2,
       1,
       "file table block 900000 lies past the end of the file"},
      {"the end of the chain before the count", {0, 1}, 0xFFFFFF, 9, 2, ""},
  };
  for (const Case& c : cases) {
    PackagePlan plan;
    // Each block gets a single name followed by 63 empty entries, so the number of names equals
    // the number of blocks read.
    for (size_t i = 0; i < c.chain.size(); ++i)
      for (int e = 0; e < 64; ++e)
        plan.entries.push_back({e == 0 ? "b" + std::to_string(i) : std::string()});
    plan.table_chain = c.chain;
    plan.chain_end = c.chain_end;
    plan.table_block_count = c.count;
    const launcher::PackageFileTable table = TableOf(PackageBytes(plan));
    EXPECT_EQ(table.root_names.size(), c.names) << c.what;
    EXPECT_EQ(table.problem, c.problem) << c.what;
  }

  // The first block past the end of a cut file.
  PackagePlan plan;
  plan.entries = {{"a"}};
  plan.table_chain = {300};
  const std::string file = PackageBytes(plan);
  // One missing byte is enough: a block must fit whole before the file's end, or it's reported as
  // past it.
  EXPECT_EQ(TableOf(file.substr(0, file.size() - 1)).problem,
            "file table block 300 lies past the end of the file");
  // A read that fails inside the file.
  const PackageHeader header = HeaderOf(file);
  // The size passed in says the block fits, so only the failing callback can stop the read, and
  // the message differs from the one for a block past the end.
  EXPECT_EQ(launcher::ReadPackageFileTable(header, file.size(),
                                           [](uint64_t, uint8_t*, size_t) { return false; })
                .problem,
            "file table block 300 could not be read");
}

TEST(PackageFileTable, ReadsAtMost1024Blocks) {
  PackagePlan plan;
  // 1,100 linked blocks, more than the limit, each with one name, so the last name shows exactly
  // where reading stopped.
  for (int i = 0; i < 1100; ++i) {
    plan.table_chain.push_back(static_cast<uint32_t>(i));
    plan.entries.push_back({"x" + std::to_string(i)});
    for (int e = 1; e < 64; ++e)
      plan.entries.push_back({});
  }
  size_t reads = 0;
  const std::string file = PackageBytes(plan);
  const PackageHeader header = HeaderOf(file);
  const launcher::PackageFileTable table = launcher::ReadPackageFileTable(
      header, file.size(), [&](uint64_t offset, uint8_t* out, size_t size) {
        ++reads;
        std::memcpy(out, file.data() + offset, size);
        return true;
      });
  EXPECT_EQ(table.root_names.size(), 1024u);
  EXPECT_EQ(table.root_names.back(), "x1023");
  EXPECT_EQ(reads, 1024u + 1024u);  // each block and the hash entry after it
}

TEST(PackageFileTable, NameLengthBeyondTheNameFieldIsCut) {
  PackagePlan plan;
  plan.entries = {{std::string(40, 'N')}};
  std::string file = PackageBytes(plan);
  launcher::fixtures::PackageLayout layout;
  PackageBytes(plan, &layout);
  // Byte 40 of an entry, right after its 40-byte name field, holds the name's length. Trusting the
  // 63 would pull 23 bytes of other fields into the name.
  file[layout.table_block_offsets[0] + 40] = 0x3F;  // 63 bytes claimed
  const launcher::PackageFileTable table = TableOf(file);
  ASSERT_EQ(table.root_names.size(), 1u);
  EXPECT_EQ(table.root_names[0], std::string(40, 'n'));
}

}  // namespace
