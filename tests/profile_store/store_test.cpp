/*
 * Runs the launcher's store functions against a throwaway root and checks where the root comes
 * from, how store.toml and the profile folders are read, how strings are escaped for TOML and how
 * files are replaced. The fixtures here derive from StoreTest, which points BRAKMOOR_FORGE_DIR at
 * a fresh folder before each test, so LoadProfileStore takes no path and finds its root through
 * the environment. Most store tests lay down raw text, load it, then compare the returned
 * structure and, where it matters, what is left on disk. The TomlString tests touch no files and
 * need no fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/text_encoding.h"
#include "profile_store/store_files.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using launcher::AppendTomlString;
using launcher::LoadProfileStore;

class StoreRoot : public StoreTest {};

TEST_F(StoreRoot, ComesFromTheEnvironmentMadeAbsolute) {
  EXPECT_EQ(launcher::ProfileStoreRoot(), root_);

  // A trailing slash adds an empty last element to a path, which would compare unequal to root_,
  // so the root has to come back without it.
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", (root_.string() + "/").c_str());
  EXPECT_EQ(launcher::ProfileStoreRoot(), root_);

  // Path equality goes element by element, so the "." must be dropped as well as the working
  // directory put in front.
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", "relative/./store");
  EXPECT_EQ(launcher::ProfileStoreRoot(), fs::current_path() / "relative" / "store");

  // An empty value counts as unset: the roaming folder is used, which is
  // XDG_DATA_HOME on Linux and the user's known folder on Windows.
#ifdef _WIN32
  const fs::path roaming = platform::RoamingAppDataFolder();
  ASSERT_FALSE(roaming.empty());
#else
  const fs::path roaming = base_ / "data";
#endif
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", "");
  EXPECT_EQ(launcher::ProfileStoreRoot(), roaming / "Brakmoor Forge");
  platform::UnsetEnvironmentValue("BRAKMOOR_FORGE_DIR");
  EXPECT_EQ(launcher::ProfileStoreRoot(), roaming / "Brakmoor Forge");
}

class StoreFile : public StoreTest {};

// A schema of the wrong kind (2.5, "2", inf, [2]) must not cost the player the rest of the file:
// it does not count as newer, and current is still read. A whole float counts as its integer, so
// 2.0 is as new as 2. The syntax error in the last row makes the store count as absent, with an
// empty current.
TEST_F(StoreFile, SchemaIsReadByTheIntegerRules) {
  struct Case {
    const char* schema_line;
    bool exists;
    bool newer;
  } const cases[] = {
      {"schema = 1", true, false},
      {"schema = 2", true, true},
      {"schema = 7", true, true},
      {"schema = 1.0", true, false},
      {"schema = 2.0", true, true},
      {"schema = true", true, false},
      {"schema = 2.5", true, false},
      {"schema = \"2\"", true, false},
      {"schema = inf", true, false},
      {"schema = [2]", true, false},
      {"", true, false},
      {"schema = = 2", false, false},
  };
  for (const Case& c : cases) {
    WriteText(root_ / "store.toml", std::string(c.schema_line) + "\ncurrent = \"A\"\n");
    const launcher::ProfileStore store = LoadProfileStore();
    EXPECT_EQ(store.exists, c.exists) << c.schema_line;
    EXPECT_EQ(store.newer_schema, c.newer) << c.schema_line;
    // No profile folder exists in this test, so there is nothing to replace "A" with and the id
    // from the file stands.
    EXPECT_EQ(store.current, c.exists ? "A" : "") << c.schema_line;
  }
}

// 99 is the fallback handed to ReadInteger, and no key holds it, so a row that expects 99 shows a
// refused value. 2.5 is not cut to 2, and 1e19 lies above INT64_MAX (about 9.22e18), where a plain
// cast would be undefined. INT64_MIN is still in range and must come through exactly.
TEST_F(StoreFile, IntegersFollowTheStoreRules) {
  const toml::table t = toml::parse(
      "i = -42\nt = true\nf = false\nwhole = 3.0\nhalf = 2.5\nbig = 1e19\nnan = nan\n"
      "s = \"5\"\na = [1]\nneg = -9223372036854775808\n");
  struct Case {
    const char* key;
    int64_t expected;
  } const cases[] = {
      {"i", -42},  {"t", 1},  {"f", 0},  {"whole", 3},    {"half", 99},       {"big", 99},
      {"nan", 99}, {"s", 99}, {"a", 99}, {"missing", 99}, {"neg", INT64_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::ReadInteger(t, c.key, 99), c.expected) << c.key;
}

TEST_F(StoreFile, MissingStoreFileStillListsProfilesAndPicksTheOldest) {
  AddProfile("BBBBBBBBBBBBBBBB", "newer", 200, 200);
  AddProfile("AAAAAAAAAAAAAAAA", "older", 100, 100);
  const launcher::ProfileStore store = LoadProfileStore();
  EXPECT_FALSE(store.exists);
  // Stops the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(store.profiles.size(), 2u);
  EXPECT_EQ(store.profiles[0].name, "older");
  EXPECT_EQ(store.profiles[1].name, "newer");
  EXPECT_EQ(store.current, "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(store.profiles[0].folder, root_ / "profiles" / "AAAAAAAAAAAAAAAA");
  // Choosing a current profile during a load must not create the file.
  EXPECT_FALSE(fs::exists(root_ / "store.toml"));
}

// GONE matches no folder, so the choice falls to the lowest created value, 100 out of 300, 100 and
// 200. last_used is 0 in all three and cannot decide it.
TEST_F(StoreFile, ACurrentThatNamesNoProfileIsFixedInMemoryOnly) {
  const std::string text = "schema = 1\ncurrent = \"GONE\"\nwriter = \"9.9\"\n";
  WriteText(root_ / "store.toml", text);
  AddProfile("CCCCCCCCCCCCCCCC", "third", 300, 0);
  AddProfile("AAAAAAAAAAAAAAAA", "first", 100, 0);
  AddProfile("BBBBBBBBBBBBBBBB", "second", 200, 0);
  const launcher::ProfileStore store = LoadProfileStore();
  EXPECT_TRUE(store.exists);
  EXPECT_EQ(store.writer, "9.9");
  EXPECT_EQ(store.current, "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(ReadAll(root_ / "store.toml"), text);

  // A current id that exists is kept.
  WriteText(root_ / "store.toml", "current = \"BBBBBBBBBBBBBBBB\"\n");
  EXPECT_EQ(LoadProfileStore().current, "BBBBBBBBBBBBBBBB");
}

// Three kinds of entry are skipped: a folder whose TOML has an unclosed string, a folder with no
// profile.toml, and a plain file among the folders. The load must not tidy up the two folders, or
// a damaged profile would be lost for good.
TEST_F(StoreFile, ProfileFoldersWithoutAReadableFileAreLeftOutAndLeftAlone) {
  AddProfile("AAAAAAAAAAAAAAAA", "kept", 100, 0);
  AddProfile("BBBBBBBBBBBBBBBB", "name = \"broken\n");
  fs::create_directories(root_ / "profiles" / "CCCCCCCCCCCCCCCC");
  WriteText(root_ / "profiles" / "notafolder", "x");
  const launcher::ProfileStore store = LoadProfileStore();
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.profiles[0].name, "kept");
  EXPECT_TRUE(fs::exists(root_ / "profiles" / "BBBBBBBBBBBBBBBB" / "profile.toml"));
  EXPECT_TRUE(fs::exists(root_ / "profiles" / "CCCCCCCCCCCCCCCC"));
}

TEST_F(StoreFile, IsWrittenInItsFourLines) {
  // Loading from an empty place still fills in the root, which the write below needs; the
  // default-built store in the next test is refused.
  launcher::ProfileStore store = LoadProfileStore();
  store.current = "0123456789ABCDEF";
  store.writer = "1.0";
  ASSERT_TRUE(launcher::WriteStoreToml(store, launcher::kLauncherWriterVersion));
  EXPECT_EQ(ReadAll(root_ / "store.toml"),
            "# The players' profiles of the recompilations' launchers (Lanternhub's "
            "profile_store.h).\n"
            "schema = 1\n"
            "current = \"0123456789ABCDEF\"\n"
            "writer = \"3.17.0\"\n");
  // The version in the file comes from the second argument. The "1.0" held in the store is neither
  // written nor changed.
  EXPECT_EQ(store.writer, "1.0");
  EXPECT_EQ(fs::directory_iterator(root_)->path().filename(), "store.toml");  // no temporary left
}

TEST_F(StoreFile, ANewerOrRootlessStoreIsNeverWritten) {
  // The future key stands for data this launcher does not know; rewriting the file in its own four
  // lines would drop it.
  const std::string text = "schema = 2\ncurrent = \"X\"\nfuture = [1, 2]\n";
  WriteText(root_ / "store.toml", text);
  launcher::ProfileStore store = LoadProfileStore();
  ASSERT_TRUE(store.newer_schema);
  EXPECT_FALSE(launcher::WriteStoreToml(store, "3.17.0"));
  EXPECT_EQ(ReadAll(root_ / "store.toml"), text);

  // A default-built store did not go through LoadProfileStore and has no root, so the write must
  // fail instead of landing at some relative path.
  store = launcher::ProfileStore{};
  EXPECT_FALSE(launcher::WriteStoreToml(store, "3.17.0"));
}

TEST(TomlString, EscapesByTheByteTable) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } const cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Games\\", "\"C:\\\\Games\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string_view("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
      {std::string_view("nul\0", 4), "\"nul\\u0000\""},
      {"Jörg 🦊", "\"Jörg 🦊\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppendTomlString(c.in), c.out) << c.in;
}

// The last text starts with a literal backslash and u0041. Its backslash has to be doubled on the
// way out, or the parser would hand back "A" in place of those six characters.
TEST(TomlString, RoundTripsThroughTheParser) {
  const std::string_view texts[] = {
      "",
      "quote \" and backslash \\",
      "lines\nand\r\nbreaks\ttab",
      std::string_view("\x01\x02\x1B\x7F", 4),
      std::string_view("inner\0nul", 9),
      "Ünïcödé ✓ 日本語 🦊",
      "\\u0041 is not an escape here",
  };
  for (const std::string_view text : texts) {
    const std::string doc = "name = " + AppendTomlString(text) + "\n";
    toml::parse_result parsed = toml::parse(doc);
    ASSERT_EQ(parsed["name"].value<std::string>(), std::string(text)) << doc;
  }
}

// Bytes that are not UTF-8 would make the file unparsable and the profile
// vanish at the next load; they are replaced instead.
TEST(TomlString, IllFormedUtf8IsReplacedSoTheFileStillParses) {
  // In order: a byte that cannot occur in UTF-8, a sequence cut off after its lead byte, an
  // overlong form, an encoded surrogate (U+D800) and a stray continuation byte between good text.
  const std::string_view bad[] = {"\xFF", "caf\xC3", "\xC0\xAF", "\xED\xA0\x80", "ok\x80ok"};
  for (const std::string_view text : bad) {
    const std::string doc = "name = " + AppendTomlString(text) + "\n";
    toml::parse_result parsed = toml::parse(doc);
    const auto name = parsed["name"].value<std::string>();
    ASSERT_TRUE(name) << doc;
    EXPECT_EQ(*name, platform::SanitizeUtf8(text));
    // These three bytes are U+FFFD, so the damage stays visible in the name and is not silently
    // dropped.
    EXPECT_NE(name->find("\xEF\xBF\xBD"), std::string::npos);
  }
}

class AtomicWrite : public StoreTest {};

TEST_F(AtomicWrite, CreatesFoldersAndReplacesWhole) {
  const fs::path target = root_ / "a" / "b" / "file.toml";
  ASSERT_TRUE(launcher::WriteFileAtomically(target, "one"));
  ASSERT_TRUE(launcher::WriteFileAtomically(target, "two"));
  EXPECT_EQ(ReadAll(target), "two");
  // A single entry means neither write left its temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldContent) {
  const fs::path target = root_ / "file.toml";
  ASSERT_TRUE(launcher::WriteFileAtomically(target, "old"));
  // A folder where the temporary file would go: the write cannot start.
  WriteText(root_ / "blocker", "x");
  EXPECT_FALSE(launcher::WriteFileAtomically(root_ / "blocker" / "file.toml", "new"));
  // A folder in place of the target: the rename fails.
  fs::create_directories(root_ / "dir.toml" / "inside");
  EXPECT_FALSE(launcher::WriteFileAtomically(root_ / "dir.toml", "new"));
  EXPECT_TRUE(fs::is_directory(root_ / "dir.toml" / "inside"));
  EXPECT_EQ(ReadAll(target), "old");
}

// Two launchers rewriting one file at once: each write lands whole, a reader
// never sees a mix.
TEST_F(AtomicWrite, ConcurrentWritersNeverMixTheirBytes) {
  const fs::path target = root_ / "profiles" / "P" / "profile.toml";
  // Each text repeats one letter, so a torn, shortened or empty read equals neither of them.
  const std::string a(200000, 'a'), b(200000, 'b');
  // The file must exist before the reader starts, because a failed read is counted as mixed.
  ASSERT_TRUE(launcher::WriteFileAtomically(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, failed{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (!launcher::WriteFileAtomically(target, text)) ++failed;
    }
  };
  // Read as the launcher reads.  On Windows a writer's rename waits while the
  // reader has the file open, and goes through between two reads.
  std::thread reader([&] {
    while (!stop) {
      std::string seen;
      const platform::FileResult read = platform::ReadTextFile(target, seen);
      if (!read.ok || (seen != a && seen != b)) ++mixed;
    }
  });
  // std::thread copies its arguments, so each writer works on its own string.
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  // Set after both writers have finished, so the reader keeps looking for as long as they write.
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
