/*
 * Writes disc images into a temporary folder, reads them back and checks the listing, the file
 * reader, the title id parser and the overall image check. A test describes a tree of files and
 * folders, has it written, and opens it into the fixture's shared listing_, which the expectations
 * then read. Damage is made by patching a few fields of a valid image at positions taken from the
 * layout the writer fills in, so a refusal can be put down to those fields.
 */
#include <gtest/gtest.h>
#include <optional>

#include <string>
#include <vector>

#include "disc_image_writer/disc_image_writer.h"
#include "launcher/game_files/disc_image.h"
#include "platform/crc32.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using launcher::fixtures::Directory;
using launcher::fixtures::DiscLayout;
using launcher::fixtures::DiscNode;
using launcher::fixtures::DiscOptions;
using launcher::fixtures::File;

class DiscImage : public TempFolderTest {
 protected:
  // A failed write is recorded but does not stop the test. The default name replaces an earlier
  // disc.iso, so a test that needs two images at once has to name them.
  fs::path Write(const std::vector<DiscNode>& root, DiscOptions options = {},
                 DiscLayout* layout = nullptr, const char* name = "disc.iso") {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(launcher::fixtures::WriteDiscImage(path, root, options, layout));
    return path;
  }
  int Open(const fs::path& path) { return launcher::OpenDiscImage(path, listing_); }
  int OpenTree(const std::vector<DiscNode>& root) { return Open(Write(root)); }

  std::vector<std::string> FilePaths() const {
    std::vector<std::string> paths;
    for (const auto& f : listing_.files)
      paths.push_back(f.path);
    return paths;
  }

  launcher::DiscListing listing_;
};

// Nested folders, each level's content listed when its entry is met; the
// table's tree is walked entry first, right subtree before left.
TEST_F(DiscImage, ListsNestedFoldersInWalkOrderWithAbsoluteOffsets) {
  DiscLayout layout;
  const fs::path image = Write(
      {File("a.txt", "alpha"),
       Directory("media",
                 {File("m1", "one"), Directory("deep", {File("d", "dd")}), File("m2", "two")}),
       File("z.bin", std::string(5000, 'z')), Directory("empty", {})},
      {}, &layout);
  ASSERT_EQ(Open(image), launcher::kDiscListed);
  // Root table [a.txt, media, z.bin, empty]: z.bin at the root, "empty" on
  // its right, media on its left with a.txt below it; media's table is
  // [m1, deep, m2] with deep at its root.
  EXPECT_EQ(listing_.directories, (std::vector<std::string>{"empty", "media", "media/deep"}));
  EXPECT_EQ(FilePaths(),
            (std::vector<std::string>{"z.bin", "media/deep/d", "media/m2", "media/m1", "a.txt"}));
  EXPECT_EQ(listing_.partition_offset, 0u);
  EXPECT_EQ(listing_.total_bytes, 5u + 3 + 2 + 3 + 5000);
  for (const auto& f : listing_.files) {
    EXPECT_EQ(f.offset, layout.entries.at(f.path).data_position) << f.path;
    EXPECT_EQ(f.size, layout.entries.at(f.path).size) << f.path;
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(launcher::ReadDiscFile(image, listing_.files[3], bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "one");
}

TEST_F(DiscImage, FindsTheFileSystemAtEachPartitionOffsetInOrder) {
  for (const uint64_t partition : {0x0FD90000ull, 0x02080000ull, 0x18300000ull}) {
    ASSERT_EQ(Open(Write({File("f", "x")}, {.partition_offset = partition})),
              launcher::kDiscListed);
    EXPECT_EQ(listing_.partition_offset, partition);
    // The descriptor is at 0x10000, which is sector 32, the root table takes sector 33 and the
    // file's data sector 34. Adding the partition start shows that offsets count from the start of
    // the image.
    EXPECT_EQ(listing_.files.at(0).offset, partition + 34 * 2048);
  }

  // A descriptor at 0 wins over one further in.
  const fs::path both = Write({File("far", "x")}, {.partition_offset = 0x0FD90000});
  const fs::path near = Write({File("near", "x")}, {}, nullptr, "near.iso");
  // The whole of near.iso is laid over the start of the other image, which then holds two complete
  // file systems, one at 0 and one at 0x0FD90000.
  launcher::fixtures::PatchBytes(both, 0, ReadAll(near));
  ASSERT_EQ(Open(both), launcher::kDiscListed);
  EXPECT_EQ(FilePaths(), std::vector<std::string>{"near"});

  // Without its second magic the descriptor at 0 does not count.
  launcher::fixtures::PatchBytes(both, 0x10000 + 0x7EC, "MICROSOFT*XBOX*MEDIX");
  ASSERT_EQ(Open(both), launcher::kDiscListed);
  EXPECT_EQ(FilePaths(), std::vector<std::string>{"far"});
}

TEST_F(DiscImage, ImagesWithoutAFileSystem) {
  EXPECT_EQ(Open(dir_ / "missing.iso"), launcher::kDiscCannotOpen);
  // The descriptor sector runs from 0x10000 to 0x10800, so this file is one byte too short for it.
  // It can be opened, hence another status than for the missing file.
  WriteFile(dir_ / "short.iso", std::string(0x107FF, 'M'));
  EXPECT_EQ(Open(dir_ / "short.iso"), launcher::kDiscNoFileSystem);
  const fs::path image = Write({File("f", "x")});
  launcher::fixtures::PatchBytes(image, 0x10000, "MICROSOFT*XBOX*MEDIx");
  EXPECT_EQ(Open(image), launcher::kDiscNoFileSystem);
  // A well-formed tree without a single file counts as damaged, whether it holds folders or
  // nothing at all.
  EXPECT_EQ(OpenTree({Directory("only", {Directory("folders", {})})}), launcher::kDiscDamaged);
  EXPECT_EQ(OpenTree({}), launcher::kDiscDamaged);
}

TEST_F(DiscImage, NamesFromLatin1BecomeUtf8) {
  // Latin-1 0xE9 is 1110 1001 in binary. UTF-8 spreads it over two bytes, 110 00011 and 10 101001,
  // which are C3 A9.
  ASSERT_EQ(OpenTree({Directory("caf\xE9", {File("\xC9t\xE9", "x")})}), launcher::kDiscListed);
  EXPECT_EQ(listing_.directories, std::vector<std::string>{"caf\xC3\xA9"});
  EXPECT_EQ(FilePaths(), std::vector<std::string>{"caf\xC3\xA9/\xC3\x89t\xC3\xA9"});
}

// Every name that could leave the target folder, open a device or overwrite a
// sibling fails the whole listing.
TEST_F(DiscImage, RefusesUnsafeNames) {
  // The zero byte case passes its length because a plain C string would end there. 0xB9 is the
  // superscript one of Latin-1, which Windows takes as a digit in device names, and 0xE9 and 0xC9
  // are one letter in lower and upper case, so twins must be compared beyond ASCII.
  const struct {
    const char* what;
    std::vector<DiscNode> tree;
  } refused[] = {
      {"parent", {File("..", "x")}},
      {"self", {Directory(".", {File("f", "x")})}},
      {"only dots", {File("...", "x")}},
      {"trailing dot", {File("readme.", "x")}},
      {"trailing space", {File("readme ", "x")}},
      {"slash", {File("a/b", "x")}},
      {"absolute", {File("/etc", "x")}},
      {"backslash", {File("..\\up", "x")}},
      {"drive", {File("C:evil", "x")}},
      {"control byte", {File(std::string("a\x01", 2), "x")}},
      {"zero byte", {File(std::string("a\0b", 3), "x")}},
      {"wildcard", {File("a*b", "x")}},
      {"pipe", {File("a|b", "x")}},
      {"empty", {File("", "x")}},
      {"device", {File("CON", "x")}},
      {"device lower case", {File("nul", "x")}},
      {"device with extension", {File("aux.dat", "x")}},
      {"device before spaces", {File("PRN  .txt", "x")}},
      {"numbered device", {File("COM1", "x")}},
      {"numbered device with extension", {File("lpt9.log", "x")}},
      {"superscript device", {File("COM\xB9", "x")}},
      {"console device", {File("CONOUT$", "x")}},
      {"device in a folder", {Directory("sub", {File("CON", "x")})}},
      {"case twins", {File("Readme", "a"), File("README", "b")}},
      {"case twins file and folder", {File("data", "a"), Directory("DATA", {File("f", "x")})}},
      {"Latin-1 case twins", {File("\xE9t\xE9", "a"), File("\xC9T\xC9", "b")}},
      {"same name twice", {File("same", "a"), File("same", "b")}},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(OpenTree(c.tree), launcher::kDiscDamaged) << c.what;
  }

  // Near misses that must stay allowed: two digits after COM, zero as the digit, LPT without a
  // digit, and longer words that merely begin like a device name. Leading dots and inner spaces
  // are accepted too.
  const char* accepted[] = {"COM10",   "CONSOLE", "NULL.txt", "LPT",  "x.part",
                            ".hidden", "a b",     "a.b.c",    "COM0", "\xE9"};
  for (const char* name : accepted) {
    EXPECT_EQ(OpenTree({File(name, "x")}), launcher::kDiscListed) << name;
  }
  // Twins are looked for within one folder: a/x and b/X end up at different paths, so both can be
  // written.
  EXPECT_EQ(OpenTree({Directory("a", {File("x", "1")}), Directory("b", {File("X", "2")})}),
            launcher::kDiscListed)
      << "case twins in different folders do not collide";
}

TEST_F(DiscImage, WalkCutsLoopsAndSkipsPadding) {
  DiscLayout layout;
  const fs::path image = Write({File("a", "1"), File("b", "2"), File("c", "3")}, {}, &layout);
  // Root b at offset 0, a on its left, c on its right.
  const uint64_t table = layout.root_table_position;
  const uint64_t a = layout.entries.at("a").entry_position;
  const uint64_t c = layout.entries.at("c").entry_position;
  launcher::fixtures::PatchLE16(image, c + 0, static_cast<uint16_t>((c - table) / 4));
  launcher::fixtures::PatchLE16(image, c + 2, static_cast<uint16_t>((a - table) / 4));
  ASSERT_EQ(Open(image), launcher::kDiscListed) << "c points at itself and at a";
  // Right goes first: b, then c, then a through c's right link. c's left link leads back to c and
  // b's left link to a, both already visited, so they are cut and no name appears twice.
  EXPECT_EQ(FilePaths(), (std::vector<std::string>{"b", "c", "a"}));

  // c as padding: it is skipped with everything below it.
  launcher::fixtures::PatchLE16(image, c + 0, 0xFFFF);
  launcher::fixtures::PatchLE16(image, c + 2, 0xFFFF);
  ASSERT_EQ(Open(image), launcher::kDiscListed);
  EXPECT_EQ(FilePaths(), (std::vector<std::string>{"b", "a"}));

  // Only one field 0xFFFF: the entry counts, and 0x3FFFC lies past the table.
  launcher::fixtures::PatchLE16(image, c + 2, 0);
  EXPECT_EQ(Open(image), launcher::kDiscDamaged);
}

TEST_F(DiscImage, NestingOf32LevelsIsReadAnd33Fail) {
  // Wraps one file in the given number of folders, from the inside out: nest(2) gives d1/d0/leaf.
  auto nest = [](int levels) {
    DiscNode node = File("leaf", "x");
    for (int i = 0; i < levels; ++i)
      node = Directory("d" + std::to_string(i), {node});
    return std::vector<DiscNode>{node};
  };
  // 32 folders below the root: the deepest table is at depth 32.
  ASSERT_EQ(OpenTree(nest(32)), launcher::kDiscListed);
  EXPECT_EQ(listing_.directories.size(), 32u);
  EXPECT_EQ(OpenTree(nest(33)), launcher::kDiscDamaged);
}

TEST_F(DiscImage, TableSizeLimit) {
  DiscLayout layout;
  // The 65 MiB added at the end leave room inside the image for a table of 64 MiB + 1 byte.
  // Without them the refusal below could come from the image's size instead of the table limit.
  const fs::path image = Write({File("f", "x")}, {.extra_bytes_at_end = 65ull << 20}, &layout);
  launcher::fixtures::PatchLE32(image, layout.descriptor_position + 0x18, 64u << 20);
  EXPECT_EQ(Open(image), launcher::kDiscListed) << "a table of exactly 64 MiB";
  launcher::fixtures::PatchLE32(image, layout.descriptor_position + 0x18, (64u << 20) + 1);
  EXPECT_EQ(Open(image), launcher::kDiscDamaged);
}

// Offsets, sizes and counts from the image are checked against its size in
// 64-bit arithmetic.
TEST_F(DiscImage, OffsetsAndSizesMustLieInsideTheImage) {
  DiscLayout layout;
  // The last argument puts the data of "last" behind that of "first", at the very end of the
  // image. The assertion below confirms it, since the later cases depend on it.
  const fs::path image = Write({File("first", "1111"), File("last", "end!", 1)}, {}, &layout);
  ASSERT_EQ(layout.entries.at("last").data_position + 4, layout.image_size);
  ASSERT_EQ(Open(image), launcher::kDiscListed) << "a file ending exactly at the image's end";

  const auto last = layout.entries.at("last").entry_position;
  const auto first = layout.entries.at("first").entry_position;
  // Patches a fresh copy for each case and returns its status, so changes do not add up and the
  // original image stays valid.
  const auto sub = [&](auto patch) {
    const fs::path copy = dir_ / "copy.iso";
    // Removed first: the C++ library of the Windows build refuses to copy
    // onto an existing file even when told to replace it.
    fs::remove(copy);
    fs::copy_file(image, copy);
    patch(copy);
    return Open(copy);
  };
  using launcher::fixtures::PatchLE32;
  // An entry keeps its start sector at +4 and its size in bytes at +8. The size grows here from 4
  // to 5.
  EXPECT_EQ(sub([&](auto& p) { PatchLE32(p, last + 8, 5); }), launcher::kDiscDamaged)
      << "one byte past the end";
  EXPECT_EQ(sub([&](auto& p) { PatchLE32(p, last + 4, 0x00200000); }), launcher::kDiscDamaged)
      << "sector x 2048 = 4 GiB wraps to 0 in 32 bits";
  EXPECT_EQ(sub([&](auto& p) { PatchLE32(p, last + 4, 0xFFFFFFFF); }), launcher::kDiscDamaged);
  // The descriptor has the root table's sector at 0x14. 0x00200021 x 2048 = 0x100010800, whose low
  // 32 bits are 0x10800, the start of sector 33. A 32-bit product would therefore point at a
  // plausible place inside the image.
  EXPECT_EQ(sub([&](auto& p) { PatchLE32(p, layout.descriptor_position + 0x14, 0x00200021); }),
            launcher::kDiscDamaged)
      << "root table sector wrapping in 32 bits";
  EXPECT_EQ(sub([&](auto& p) { fs::resize_file(p, layout.image_size - 1); }),
            launcher::kDiscDamaged)
      << "a truncated image";
  EXPECT_EQ(sub([&](auto& p) { fs::resize_file(p, layout.root_table_position + 100); }),
            launcher::kDiscDamaged)
      << "truncated inside the root table";
  // Two files over the same bytes, together larger than the image.
  const uint32_t big = static_cast<uint32_t>(layout.image_size * 3 / 4);
  EXPECT_EQ(sub([&](auto& p) {
              PatchLE32(p, first + 4, 0);
              PatchLE32(p, first + 8, big);
              PatchLE32(p, last + 4, 0);
              PatchLE32(p, last + 8, big);
            }),
            launcher::kDiscDamaged);
  // Overlap alone is no reason to refuse: the two files claim 4 + 4 = 8 bytes, far less than the
  // image holds.
  EXPECT_EQ(sub([&](auto& p) { PatchLE32(p, last + 4, layout.entries.at("first").sector); }),
            launcher::kDiscListed)
      << "a small repeated extent is harmless";
}

// A directory table is read once: no subtree can point back at a table
// already walked, however often entries repeat it.
TEST_F(DiscImage, RepeatedOrLoopingDirectoryTablesFail) {
  DiscLayout layout;
  const fs::path image =
      Write({Directory("a", {File("x", "1")}), Directory("b", {File("y", "2")})}, {}, &layout);
  ASSERT_EQ(Open(image), launcher::kDiscListed);
  const fs::path shared = dir_ / "shared.iso";
  fs::copy_file(image, shared);
  launcher::fixtures::PatchLE32(shared, layout.entries.at("b").entry_position + 4,
                                layout.entries.at("a").sector);
  EXPECT_EQ(Open(shared), launcher::kDiscDamaged) << "two folders sharing one table";
  launcher::fixtures::PatchLE32(image, layout.entries.at("b").entry_position + 4,
                                static_cast<uint32_t>(layout.root_table_position / 2048));
  // The size is set along with the sector so that b describes the root table exactly and the loop
  // is the only thing wrong.
  launcher::fixtures::PatchLE32(image, layout.entries.at("b").entry_position + 8,
                                layout.root_table_size);
  EXPECT_EQ(Open(image), launcher::kDiscDamaged) << "a folder whose table is the root's";
}

TEST_F(DiscImage, NameCountLimit) {
  // Builds a tree with exactly the given number of names, folders included. For 100001 that is
  // nine folders with 10000 files each, which makes 90009 names, and a tenth with 9991 files. The
  // files are empty, so nearly all of the image is directory tables.
  auto tree = [](int names) {
    std::vector<DiscNode> root;
    for (int d = 0; names > 0; ++d) {
      --names;  // the folder itself
      std::vector<DiscNode> files;
      for (; names > 0 && files.size() < 10000; --names) {
        files.push_back(File("f" + std::to_string(files.size()), ""));
      }
      root.push_back(Directory("d" + std::to_string(d), std::move(files)));
    }
    return root;
  };
  ASSERT_EQ(OpenTree(tree(100001)), launcher::kDiscListed);
  EXPECT_EQ(listing_.directories.size() + listing_.files.size(), 100001u);
  EXPECT_EQ(OpenTree(tree(100002)), launcher::kDiscDamaged);
}

TEST_F(DiscImage, ReadDiscFileLimit) {
  const fs::path image = dir_ / "sparse.iso";
  WriteFile(image, "");
  fs::resize_file(image, (256ull << 20) + 4096);
  std::vector<uint8_t> bytes;
  // 4096 + 256 MiB is exactly the image's size, so this read is the largest allowed and also ends
  // on the image's last byte.
  EXPECT_TRUE(launcher::ReadDiscFile(image, {"f", 4096, 256ull << 20}, bytes));
  EXPECT_EQ(bytes.size(), 256ull << 20);
  // This range lies inside the image with 4095 bytes to spare, so only the size limit can refuse
  // it.
  EXPECT_FALSE(launcher::ReadDiscFile(image, {"f", 0, (256ull << 20) + 1}, bytes));
  EXPECT_FALSE(launcher::ReadDiscFile(image, {"f", 4097, 256ull << 20}, bytes)) << "past the end";
  EXPECT_TRUE(launcher::ReadDiscFile(image, {"f", 100, 0}, bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(XexTitleId, ReadsTheExecutionInformationSafely) {
  auto bytes = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Overwrites the four bytes at 28 with the offset of the execution information, highest byte
  // first: 32 becomes 00 00 00 20.
  auto with_offset = [&](uint32_t offset) {
    std::string xex = launcher::fixtures::MakeXex(0x3C710D2E);
    for (int i = 0; i < 4; ++i)
      xex[28 + i] = char(offset >> (24 - 8 * i));
    return bytes(xex);
  };
  // A result of 0 means that no title id could be read. 23 bytes are one short of the 24 that are
  // needed, 30 bytes end inside the offset stored at 28 to 31, and 0xFFFFFFF8 + 16 wraps to 8 in
  // 32 bits, which would look like a position inside the file.
  const struct {
    const char* what;
    std::vector<uint8_t> xex;
    uint32_t title_id;
  } cases[] = {
      {"valid", bytes(launcher::fixtures::MakeXex(0x3C710D2E)), 0x3C710D2E},
      {"another game", bytes(launcher::fixtures::MakeXex(0x4D5307E6)), 0x4D5307E6},
      {"shorter than 24 bytes", bytes(launcher::fixtures::MakeXex(0x3C710D2E).substr(0, 23)), 0},
      {"wrong magic", bytes("XEX1" + launcher::fixtures::MakeXex(0x3C710D2E).substr(4)), 0},
      {"information ends at the end", with_offset(32), 0x3C710D2E},
      {"within 16 bytes of the end", with_offset(33), 0},
      {"offset wraps in 32 bits", with_offset(0xFFFFFFF8), 0},
      {"entries past the end", bytes(launcher::fixtures::MakeXex(0).substr(0, 30)), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launcher::XexTitleId(c.xex), c.title_id) << c.what;
}

class IsoCheckStatus : public DiscImage {};

TEST_F(IsoCheckStatus, OneImagePerStatus) {
  const std::string game_xex = launcher::fixtures::MakeXex(launcher::kGameTitleId, "US");
  const uint32_t expected =
      platform::Crc32({reinterpret_cast<const uint8_t*>(game_xex.data()), game_xex.size()});
  const std::string other_xex = launcher::fixtures::MakeXex(0x4D5307E6);
  const uint32_t other_crc =
      platform::Crc32({reinterpret_cast<const uint8_t*>(other_xex.data()), other_xex.size()});
  WriteFile(dir_ / "noise.iso", std::string(0x20000, '\x5A'));

  // All images are written while this table is built, before the first one is checked, so each
  // needs its own file name. The title id is judged before the checksum: another game stays
  // another game even when its checksum matches. The CRC-32 of no bytes is 0, so an empty
  // executable would match an expected 0 if the title id did not stop it. Appending EU keeps the
  // title id and changes the checksum.
  const struct {
    const char* what;
    fs::path image;
    std::optional<uint32_t> expected_crc;
    int32_t status;
    uint32_t title_id;
  } cases[] = {
      {"usable", Write({File("default.xex", game_xex), File("a", "1")}, {}, nullptr, "0.iso"),
       expected, launcher::kIsoUsable, launcher::kGameTitleId},
      {"upper-case name", Write({File("DEFAULT.XEX", game_xex)}, {}, nullptr, "0u.iso"), expected,
       launcher::kIsoUsable, launcher::kGameTitleId},
      {"missing file", dir_ / "missing.iso", expected, launcher::kIsoUnreadable, 0},
      {"a folder", dir_, expected, launcher::kIsoUnreadable, 0},
      {"damaged tree", Write({File("default.xex", game_xex), File("a:", "")}, {}, nullptr, "1.iso"),
       expected, launcher::kIsoUnreadable, 0},
      {"not an image", dir_ / "noise.iso", expected, launcher::kIsoNotXbox360, 0},
      {"executable only in a folder",
       Write({Directory("sub", {File("default.xex", game_xex)})}, {}, nullptr, "3.iso"), expected,
       launcher::kIsoNoDefaultXex, 0},
      {"another title id, even with the expected checksum",
       Write({File("default.xex", other_xex)}, {}, nullptr, "4.iso"), other_crc,
       launcher::kIsoOtherGame, 0x4D5307E6},
      {"not an executable", Write({File("default.xex", "MZ")}, {}, nullptr, "4b.iso"), expected,
       launcher::kIsoOtherGame, 0},
      {"another version", Write({File("default.xex", game_xex + "EU")}, {}, nullptr, "5.iso"),
       expected, launcher::kIsoOtherVersion, launcher::kGameTitleId},
      {"an empty executable, with a build expecting checksum 0",
       Write({File("default.xex", "")}, {}, nullptr, "6.iso"), 0x00000000, launcher::kIsoOtherGame,
       0},
      {"an empty executable, with a build expecting none",
       Write({File("default.xex", "")}, {}, nullptr, "6b.iso"), std::nullopt,
       launcher::kIsoOtherGame, 0},
      {"a build expecting none takes the game's executable",
       Write({File("default.xex", game_xex + "EU")}, {}, nullptr, "7.iso"), std::nullopt,
       launcher::kIsoUsable, launcher::kGameTitleId},
  };
  for (const auto& c : cases) {
    const launcher::IsoCheck check = launcher::CheckIso(c.image, c.expected_crc);
    EXPECT_EQ(check.status, c.status) << c.what;
    EXPECT_EQ(check.title_id, c.title_id) << c.what;
    EXPECT_EQ(check.image_path, c.image) << c.what;
  }

  const launcher::IsoCheck usable = launcher::CheckIso(cases[0].image, expected);
  EXPECT_EQ(usable.default_xex_crc, expected);
  EXPECT_EQ(usable.file_size, static_cast<int64_t>(fs::file_size(cases[0].image)));
  EXPECT_EQ(usable.listing.files.size(), 2u);
  EXPECT_EQ(launcher::CheckIso(dir_ / "missing.iso").file_size, -1);
}

TEST_F(IsoCheckStatus, ExecutableThatCannotBeReadIsUnreadable) {
  DiscLayout layout;
  // The extra bytes keep the enlarged size inside the image, so the listing succeeds. 256 MiB + 1
  // is one byte more than ReadDiscFile accepts, so the check fails when it reads the executable.
  const fs::path image =
      Write({File("default.xex", launcher::fixtures::MakeXex(launcher::kGameTitleId))},
            {.extra_bytes_at_end = (256u << 20) + 4096}, &layout);
  launcher::fixtures::PatchLE32(image, layout.entries.at("default.xex").entry_position + 8,
                                (256u << 20) + 1);
  EXPECT_EQ(launcher::CheckIso(image).status, launcher::kIsoUnreadable);
}

}  // namespace
