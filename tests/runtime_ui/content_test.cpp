/*
 * Builds small content packages in memory, writes them to a temporary folder and installs them
 * through ContentManager. MakePackage turns a list of FileSpec entries into header, hash table,
 * file table and data blocks, and tests then damage the bytes or describe entries that must be
 * refused. The checks look at the returned status and at the folder on disk, including that an
 * earlier install survives a failed one. The package's file name becomes the name of the installed
 * folder, so packages written under one name compete for the same place.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duv/content.h"
#include "platform/files.h"

namespace duv::kernel {
namespace {

constexpr uint32_t kTitle = 0x3C710D2E;
constexpr uint32_t kStart = 0xA000;  // header size, already a multiple of 4096

// One file table entry. Its position in the list passed to MakePackage is the index that other
// entries use as their parent.
struct FileSpec {
  std::string name;
  bool directory = false;
  // Index of the folder entry that holds this one; 0xFFFF puts it at the top level.
  uint16_t parent = 0xFFFF;
  // Block 0 holds the file table, so data blocks start at 1. The order here is the order of the
  // chain and need not ascend.
  std::vector<uint32_t> blocks;  // data blocks, chained through the hash table
  std::string data;
};

// A package with block separation 1 (one hash table per level), one file
// table block at block 0, and data blocks chained through the level-0 hash
// table. Block b lies at kStart + (b + 1) * 4096.
std::vector<uint8_t> MakePackage(const std::vector<FileSpec>& files, uint32_t title = kTitle,
                                 const char* magic = "LIVE") {
  uint32_t max_block = 0;
  for (const auto& f : files)
    for (uint32_t b : f.blocks)
      max_block = std::max(max_block, b);
  // Room for the header, the hash table and blocks 0 to max_block. With max_block 5 that is 0xA000
  // + 7 * 4096 = 69632 bytes.
  std::vector<uint8_t> bytes(kStart + (max_block + 2) * 4096, 0);
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  std::memcpy(bytes.data(), magic, 4);
  be32(0x340, kStart);
  be32(0x344, 2);
  be32(0x360, title);
  bytes[0x37B] = 1;
  bytes[0x37C] = 1;  // one file table block, at block 0
  const char16_t name[] = u"Song Pack";
  // Characters take two bytes, high byte first. Only the low byte is written, so the name has to
  // stay within Latin-1; the 'S' lands at 0x412.
  for (size_t i = 0; name[i]; ++i)
    bytes[0x411 + 2 * i + 1] = static_cast<uint8_t>(name[i]);
  // The added 1 skips the hash table, so block 0 starts at 0xB000 and block 5 at 0x10000.
  auto block_at = [&](uint32_t b) { return kStart + (b + 1) * 4096; };
  // Stores the next block as 24 bits, high byte first, at the end of a 24-byte hash entry. One
  // table holds 170 entries, so this layout only works for block numbers below 170.
  auto chain = [&](uint32_t b, uint32_t next) {
    size_t at = kStart + (b % 170) * 24 + 20;
    bytes[at + 1] = static_cast<uint8_t>(next >> 16);
    bytes[at + 2] = static_cast<uint8_t>(next >> 8);
    bytes[at + 3] = static_cast<uint8_t>(next);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const FileSpec& f = files[i];
    // Entries are 64 bytes, so the single table block has room for 64 files.
    uint8_t* e = bytes.data() + block_at(0) + i * 64;
    std::memcpy(e, f.name.data(), std::min<size_t>(f.name.size(), 40));
    // The low six bits hold the name length and the top bit marks a folder: "songs" gives 0x85.
    e[40] = static_cast<uint8_t>(f.name.size() & 0x3F) | (f.directory ? 0x80 : 0);
    uint32_t start = f.blocks.empty() ? 0 : f.blocks[0];
    e[41] = static_cast<uint8_t>(f.blocks.size());
    // The start block is stored low byte first, unlike the parent index and the size below.
    e[47] = static_cast<uint8_t>(start);
    e[48] = static_cast<uint8_t>(start >> 8);
    e[50] = static_cast<uint8_t>(f.parent >> 8);
    e[51] = static_cast<uint8_t>(f.parent);
    uint32_t size = static_cast<uint32_t>(f.data.size());
    for (int k = 0; k < 4; ++k)
      e[52 + k] = static_cast<uint8_t>(size >> (24 - 8 * k));
    for (size_t k = 0; k < f.blocks.size(); ++k) {
      size_t offset = k * 4096;
      // Data beyond the listed blocks is not written, while the size field still counts it. The
      // looped package below depends on that.
      if (offset < f.data.size())
        std::memcpy(bytes.data() + block_at(f.blocks[k]), f.data.data() + offset,
                    std::min<size_t>(4096, f.data.size() - offset));
      // 0xFFFFFF ends the chain. For blocks {5, 2}, entry 5 points to 2 and entry 2 holds the end
      // mark.
      chain(f.blocks[k], k + 1 < f.blocks.size() ? f.blocks[k + 1] : 0xFFFFFF);
    }
  }
  return bytes;
}

class ContentManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("duv_content_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "packages");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Replaces an earlier package of the same name, which lets a test offer several versions for one
  // install folder.
  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = root_ / "packages" / name;
    EXPECT_TRUE(platform::ReplaceFileAtomically(path, bytes).ok);
    return path;
  }
  static std::string Read(const std::filesystem::path& path) {
    std::string text;
    EXPECT_TRUE(platform::ReadTextFile(path, text).ok) << path;
    return text;
  }

  std::filesystem::path root_;
};

// 4100 bytes: one full block and four bytes more, so a correct copy needs a second block and must
// stop partway through it.
const std::string kBig = std::string(4096, 'x') + "tail";

// The blocks {5, 2} run backwards, so big.bin only comes out right if the chain is followed. The
// parent 0 of list.dta names the "songs" entry.
TEST_F(ContentManagerTest, InstallsFilesAndFoldersWithTheHeader) {
  auto package = Write("SONGPACK01", MakePackage({
                                         {"songs", true, 0xFFFF, {}, ""},
                                         {"big.bin", false, 0xFFFF, {5, 2}, kBig},
                                         {"list.dta", false, 0, {3}, "(song)"},
                                     }));
  ContentManager manager(root_ / "user", kTitle);
  std::string message;
  ASSERT_EQ(manager.InstallContent(package, &message), kContentInstalled) << message;
  auto folder = root_ / "user" / "0000000000000000" / "3C710D2E" / "00000002" / "SONGPACK01";
  EXPECT_EQ(manager.ContentFolder() / "SONGPACK01", folder);
  EXPECT_EQ(Read(folder / "big.bin"), kBig);
  EXPECT_EQ(Read(folder / "songs" / "list.dta"), "(song)");
  // No ".part" folder may remain beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(folder.string() + ".part"));

  std::vector<uint8_t> header;
  ASSERT_TRUE(platform::ReadFile(manager.HeaderPath("SONGPACK01"), header).ok);
  ASSERT_EQ(header.size(), 264u);
  // The name is stored from byte 8 in two-byte characters, high byte first, so 'S' is at 9 and 'o'
  // at 11.
  EXPECT_EQ(header[8], 0);
  EXPECT_EQ(header[9], 'S');
  EXPECT_EQ(header[11], 'o');
}

TEST_F(ContentManagerTest, RefusesBadPackagesAndKeepsTheEarlierCopy) {
  ContentManager manager(root_ / "user", kTitle);
  auto good = Write("PACK", MakePackage({{"a.txt", false, 0xFFFF, {1}, "first"}}));
  ASSERT_EQ(manager.InstallContent(good), kContentInstalled);
  auto folder = manager.ContentFolder() / "PACK";

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t status;
  };
  auto truncated = MakePackage({{"a.txt", false, 0xFFFF, {1, 2}, kBig}});
  truncated.resize(kStart + 2 * 4096 + 100);  // the second data block is cut
  // One block is listed for 4100 bytes of data, so reading the full size has to follow the chain
  // past block 1.
  auto looped = MakePackage({{"a.txt", false, 0xFFFF, {1}, kBig}});
  // Block 1 chains to itself: the copy ends after the size's blocks.
  looped[kStart + 24 + 23] = 1;
  // Together with the line above this changes the next block in entry 1 from 0xFFFFFF to 1.
  looped[kStart + 24 + 21] = looped[kStart + 24 + 22] = 0;
  const Case cases[] = {
      {"another title", MakePackage({{"a.txt", false, 0xFFFF, {1}, "x"}}, 0x12345678),
       kContentWrongTitle},
      {"no package", std::vector<uint8_t>(8000, 0), kContentInvalidData},
      {"too short", std::vector<uint8_t>(100, 0), kContentInvalidData},
      {"wrong magic", MakePackage({{"a.txt", false, 0xFFFF, {1}, "x"}}, kTitle, "ABCD"),
       kContentInvalidData},
      {"dot-dot name", MakePackage({{"..", false, 0xFFFF, {1}, "x"}}), kContentInvalidData},
      {"name with slash", MakePackage({{"../../evil", false, 0xFFFF, {1}, "x"}}),
       kContentInvalidData},
      {"parent not a folder",
       MakePackage({{"a.txt", false, 0xFFFF, {1}, "x"}, {"b.txt", false, 0, {2}, "y"}}),
       kContentInvalidData},
      {"parent out of range", MakePackage({{"a.txt", false, 7, {1}, "x"}}), kContentInvalidData},
      {"truncated data", truncated, kContentInvalidData},
  };
  for (const Case& c : cases) {
    // The same name each time aims every bad package at the folder of the good install, whose
    // a.txt must still read "first" afterwards.
    auto path = Write("PACK", c.bytes);
    std::string message;
    EXPECT_EQ(manager.InstallContent(path, &message), c.status) << c.what;
    EXPECT_FALSE(message.empty()) << c.what;
    EXPECT_EQ(Read(folder / "a.txt"), "first") << c.what;
    EXPECT_FALSE(std::filesystem::exists(root_ / "evil")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(manager.ContentFolder() / "PACK.part")) << c.what;
  }
  EXPECT_EQ(manager.InstallContent(root_ / "packages" / "missing"), kContentFileNotFound);

  // A chain that loops is read no further than the file's size.
  auto path = Write("PACK", looped);
  EXPECT_EQ(manager.InstallContent(path), kContentInstalled);
  // Only the size is compared: the second pass reads block 1 again, so the last four bytes are 'x'
  // and not "tail".
  EXPECT_EQ(Read(folder / "a.txt").size(), kBig.size());

  // A good package replaces the copy whole.
  path = Write("PACK", MakePackage({{"b.txt", false, 0xFFFF, {1}, "second"}}));
  ASSERT_EQ(manager.InstallContent(path), kContentInstalled);
  // A file that only the earlier package had must vanish, so the install may not merge into the
  // existing folder.
  EXPECT_FALSE(std::filesystem::exists(folder / "a.txt"));
  EXPECT_EQ(Read(folder / "b.txt"), "second");
}

}  // namespace
}  // namespace duv::kernel
