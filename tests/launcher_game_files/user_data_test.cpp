/*
 * Tests how the launcher chooses and lays out its user-data folder, converts text, adds up folder
 * sizes and reads pictures out of package files. The folder tests work on real files below a
 * temporary directory, which outside Windows also holds the home folder. The text tests are tables
 * of input and expected output that touch no disk. The thumbnail tests build a package header in
 * memory, write it to a file and compare the bytes that come back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../support/unprivileged.h"
#include "launcher/game_files/user_data.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

class UserDataFolder : public TempFolderTest {
 protected:
  // The base set-up runs first because the paths here are built from dir_. Only the launcher
  // folder is made, so a test starts without userdata and decides what stands in its place.
  void SetUp() override {
    TempFolderTest::SetUp();
#ifndef _WIN32
    // Documents resolves to <dir>/home/Documents for this test's process.
    platform::SetEnvironmentValue("HOME", (dir_ / "home").c_str());
    platform::SetEnvironmentValue("XDG_CONFIG_HOME", (dir_ / "config").c_str());
#endif
    launcher_ = dir_ / "launcher";
    fs::create_directories(launcher_);
  }

  // Where the fallback lies.  Windows: the user's own Documents folder, a
  // known folder that no variable moves.
  fs::path Fallback() const {
#ifdef _WIN32
    return platform::DocumentsFolder() / "tamba";
#else
    return dir_ / "home" / "Documents" / "tamba";
#endif
  }

  // The names come in whatever order the directory yields them, so sort before comparing contents.
  // A missing folder makes the iterator throw.
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    return names;
  }

  fs::path launcher_;
};

TEST_F(UserDataFolder, WritableLauncherFolderGivesUserdataAndLeavesNoTestFile) {
  EXPECT_EQ(launcher::UserDataFolder(launcher_), launcher_ / "userdata");
  EXPECT_TRUE(fs::is_directory(launcher_ / "userdata"));
  EXPECT_TRUE(Names(launcher_ / "userdata").empty());
}

TEST_F(UserDataFolder, MissingParentsAreCreated) {
  const fs::path deep = dir_ / "a" / "b";
  EXPECT_EQ(launcher::UserDataFolder(deep), deep / "userdata");
  EXPECT_TRUE(fs::is_directory(deep / "userdata"));
}

TEST_F(UserDataFolder, UnwritableUserdataFallsBackToDocumentsWithoutCreatingIt) {
  // A file in the way makes both the folder and the test file impossible,
  // whatever the user's rights (tests may run as root).
  WriteFile(launcher_ / "userdata", "not a folder");
  // Windows' Documents folder is the user's own: the fallback may be there
  // from an earlier run, and must not appear by this call.
  const bool was_there = fs::exists(Fallback());
  EXPECT_EQ(launcher::UserDataFolder(launcher_), Fallback());
  EXPECT_EQ(fs::exists(Fallback()), was_there);
}

// Not on Windows: there a folder's read-only attribute does not keep files
// out, and only its access list could; but Wine, which the Windows tests run
// under as root, stores a folder's access list without applying it (a deny
// entry for adding files lets a file be created all the same).  The file in
// the way above takes the same fallback there.
#ifndef _WIN32
TEST_F(UserDataFolder, ExistingReadOnlyUserdataFallsBackToDocuments) {
  fs::create_directories(launcher_ / "userdata");
  // Read and execute let the folder be listed and entered, but without the write bit no entry can
  // be added to it.
  fs::permissions(launcher_ / "userdata", fs::perms::owner_read | fs::perms::owner_exec);
  // As a user whom the permissions bind (root writes through them).
  const test_support::UnprivilegedRun run =
      test_support::RunUnprivileged(dir_, [&] { return launcher::UserDataFolder(launcher_); });
  // Given back before the ASSERT, which leaves the test on failure: an ordinary user could not
  // delete files left in a folder without its write bit.
  fs::permissions(launcher_ / "userdata", fs::perms::owner_all);
  ASSERT_TRUE(run.ok) << run.problem;
  EXPECT_EQ(run.output, (dir_ / "home" / "Documents" / "tamba").string());
  EXPECT_TRUE(Names(launcher_ / "userdata").empty());
}
#endif

TEST_F(UserDataFolder, ConcurrentCallsAllGetUserdataAndLeaveNoTestFile) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  // Each thread writes only its own element, and the counts are read after the joins, so no lock
  // is needed.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // No userdata folder exists when the threads start, so the first calls also compete to
        // create it.
        if (launcher::UserDataFolder(launcher_) != launcher_ / "userdata") ++wrong[t];
      }
    });
  }
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_TRUE(Names(launcher_ / "userdata").empty());
}

TEST_F(UserDataFolder, ContentPathsLieWhereTheGameAndTheDlcPagesLook) {
  const fs::path game = launcher_ / "userdata" / "0000000000000000" / "3C710D2E";
  const struct {
    const char* name;
    fs::path actual;
    fs::path expected;
  } cases[] = {
      {"content", launcher::TitleContentFolder(launcher_), game / "00000002"},
      {"disabled", launcher::DisabledDlcFolder(launcher_), game / "Disabled DLC"},
      {"turned on", launcher::TurnedOnByPlayerPath(launcher_),
       game / "Disabled DLC" / "turned on by the player.txt"},
      {"library", launcher::DlcLibraryPath(launcher_), game / "dlc_library.txt"},
      {"packages", launcher::ContentPackagesPath(launcher_), game / "content_packages.txt"},
      {"header", launcher::DlcHeaderPath(launcher_, u"Pack 1"),
       game / "Headers" / "00000002" / "Pack 1.header"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.name;
  EXPECT_FALSE(fs::exists(game)) << "path functions create nothing below the user-data folder";
}

TEST(DlcTextConversion, Utf8ToWide) {
  // The zero-byte case passes its length of 5, because a string built from the bare literal would
  // already end at "ab". The literal with \xFF is split in two, or the b after it would be read as
  // a third hex digit.
  const struct {
    const char* name;
    std::string in;
    std::u16string expected;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"accented", "caf\xC3\xA9", u"caf\u00E9"},
      {"beyond the basic plane", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
      {"stops at the first zero byte", std::string("ab\0cd", 5), u"ab"},
      {"ill-formed byte replaced",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launcher::Utf8ToWide(c.in), c.expected) << c.name;
}

TEST(DlcTextConversion, Utf16BeToUtf8) {
  const struct {
    const char* name;
    std::vector<uint8_t> in;
    // Counted in bytes, not in 16-bit units: 3 bytes hold one whole unit and a half that is
    // dropped. The surrogate pair D83C DFAE gives 0x10000 + 0x3C * 0x400 + 0x3AE = 0x1F3AE, four
    // bytes in UTF-8.
    size_t count;
    std::string expected;
  } cases[] = {
      {"space cut, zero unit ends", {0x00, 0x41, 0x00, 0x20, 0x00, 0x00, 0x00, 0x42}, 8, "A"},
      {"odd last byte ignored", {0x00, 0x41, 0x00, 0x42}, 3, "A"},
      {"empty", {}, 0, ""},
      {"only spaces", {0x00, 0x20, 0x00, 0x20}, 4, ""},
      {"inner space kept", {0x00, 0x41, 0x00, 0x20, 0x00, 0x42}, 6, "A B"},
      {"accented", {0x00, 0xE9}, 2, "\xC3\xA9"},
      {"surrogate pair", {0xD8, 0x3C, 0xDF, 0xAE}, 4, "\xF0\x9F\x8E\xAE"},
      {"unpaired surrogate",
       {0xD8, 0x3C, 0x00, 0x41},
       4,
       "\xEF\xBF\xBD"
       "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::Utf16BeToUtf8(c.in.data(), c.count), c.expected) << c.name;
  }
}

using FolderBytesTest = TempFolderTest;

TEST_F(FolderBytesTest, CountsRegularFilesInSubfoldersWithoutFollowingFolderLinks) {
  EXPECT_EQ(launcher::FolderBytes(dir_ / "missing"), 0u);
  WriteFile(dir_ / "pkg" / "sub" / "a", std::string(10, 'a'));
  WriteFile(dir_ / "pkg" / "sub" / "b", std::string(20, 'b'));
  EXPECT_EQ(launcher::FolderBytes(dir_ / "pkg"), 30u);

  // Not on Windows: Wine 8 makes no symbolic links.
#ifndef _WIN32
  WriteFile(dir_ / "outside" / "big", std::string(1000, 'x'));
  // Both links lead to the same 1000 bytes. The file link brings 30 to 1030; walking the folder
  // link as well would give 2030.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "pkg" / "folder link");
  fs::create_symlink(dir_ / "outside" / "big", dir_ / "pkg" / "file link");
  EXPECT_EQ(launcher::FolderBytes(dir_ / "pkg"), 1030u)
      << "a link to a file counts as the file, a link to a folder is not walked";
#endif
}

// Package header fixture: magic, two picture lengths and two picture places.
class PackageThumbnail : public TempFolderTest {
 protected:
  // The header ends exactly where the second picture place does: 0x571A + 16384 = 38682. One byte
  // less therefore cuts into that place, which the "one byte short" case relies on.
  static constexpr size_t kHeader = 38682;
  // Writes the highest byte first: 16385 becomes 00 00 40 01.
  static void PutLength(std::string& h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      h[at + i] = char(v >> (24 - 8 * i));
  }
  // Only the 8-byte signature is real, the rest is fill, so nothing may try to decode it. A length
  // below 8 would cut the signature itself.
  static std::string Png(size_t length, char fill) {
    std::string png = "\x89PNG\r\n\x1A\n";
    png.resize(length, fill);
    return png;
  }
  // The magic must be 4 bytes long, or replace would shift all that follows. The two places touch,
  // as 0x171A + 0x4000 = 0x571A. Both always hold a full 16384-byte picture, so the length fields
  // alone decide how much is returned, and the fill letter T or P tells which picture it came
  // from.
  static std::string Header(std::string_view magic, uint32_t title_len, uint32_t pkg_len) {
    std::string h(kHeader, '\0');
    h.replace(0, 4, magic);
    PutLength(h, 0x1716, title_len);
    PutLength(h, 0x1712, pkg_len);
    const std::string title = Png(16384, 'T'), package = Png(16384, 'P');
    h.replace(0x571A, title.size(), title);
    h.replace(0x171A, 0x4000, package.substr(0, 0x4000));
    return h;
  }
  std::vector<uint8_t> Read(const std::string& bytes) {
    const fs::path path = dir_ / "package";
    WriteFile(path, bytes);
    return launcher::ReadPackageThumbnail(path);
  }
  static std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
};

TEST_F(PackageThumbnail, PicksTitleThumbnailThenPackageThumbnail) {
  // Lengths 9 and 16384 are the outermost accepted ones, 8 and 16385 the first refused on either
  // side. A refused title length leads to the package picture, not to an empty result.
  const struct {
    const char* name;
    std::string file;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"title thumbnail", Header("LIVE", 100, 50), Bytes(Png(100, 'T'))},
      {"PIRS", Header("PIRS", 9, 50), Bytes(Png(9, 'T'))},
      {"CON and a space", Header("CON ", 16384, 50), Bytes(Png(16384, 'T'))},
      {"title length 8 falls back", Header("LIVE", 8, 50), Bytes(Png(50, 'P'))},
      {"title length 16385 falls back", Header("LIVE", 16385, 12), Bytes(Png(12, 'P'))},
      {"both lengths out of range", Header("LIVE", 0, 0xFFFFFFFF), {}},
      {"CON without the space", Header("CONX", 100, 50), {}},
      {"no magic", Header("XEX2", 100, 50), {}},
      {"one byte short", Header("LIVE", 100, 50).substr(0, kHeader - 1), {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Read(c.file), c.expected) << c.name;
}

TEST_F(PackageThumbnail, NoSignatureAtEitherPlaceGivesNothing) {
  std::string h = Header("LIVE", 100, 50);
  // Breaks only the first signature byte. The length of 100 stays valid, so nothing but the
  // signature check can turn the title picture down.
  h[0x571A] = 0;
  EXPECT_EQ(Read(h), Bytes(Png(50, 'P'))) << "title picture without signature";
  h[0x171A] = 0;
  EXPECT_TRUE(Read(h).empty());
  EXPECT_TRUE(launcher::ReadPackageThumbnail(dir_ / "missing").empty());
}

}  // namespace
