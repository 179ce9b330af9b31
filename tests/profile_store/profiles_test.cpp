/*
 * Checks the life of a profile in the store: creating, reading, writing, selecting and deleting
 * it. A test usually writes profile folders and store.toml, loads them into a ProfileStore, calls
 * an operation and then looks at both the record in memory and the files. The two have to agree,
 * so several tests load the store a second time. Refused operations get the most attention: they
 * must leave the record, the profile folders and store.toml as they were.
 */
#include <gtest/gtest.h>

#include <regex>
#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#endif

#include "store_fixture.h"

namespace {

using namespace store_test;
using launcher::LoadProfileStore;

// Adds nothing to StoreTest; it gives these tests a group name of their own.
class Profiles : public StoreTest {};

#ifdef _WIN32
// The number of items in the user's Recycle Bin, on every drive.
int64_t RecycledItems() {
  SHQUERYRBINFO info{};
  // The shell requires the structure's size to be filled in before the call.
  info.cbSize = sizeof info;
  // A count cannot be negative, so the caller can tell a failed query from an empty bin.
  if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return -1;
  return info.i64NumItems;
}
#endif

TEST_F(Profiles, CreateWritesTheProfileAndMakesItCurrent) {
  launcher::ProfileStore store = LoadProfileStore();
  const launcher::PlayerProfile* p = launcher::CreateProfile(store, "  Ada\t", "owl", 3, "3.17.0");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::regex_match(p->id, std::regex("[0-9A-F]{16}"))) << p->id;
  // The returned pointer refers to the entry in the store's own list, not to a copy.
  EXPECT_EQ(p, &store.profiles.back());
  EXPECT_EQ(p->name, "Ada");
  EXPECT_EQ(p->created, p->last_used);
  // The id is not a field of profile.toml; the folder's name carries it.
  EXPECT_EQ(p->folder, root_ / "profiles" / p->id);
  EXPECT_EQ(store.current, p->id);
  EXPECT_TRUE(store.exists);
  // The whole text is compared, so the order of the fields and the empty defaults for motto and
  // showcase are part of what is checked.
  EXPECT_EQ(ReadAll(p->folder / "profile.toml"),
            "name = \"Ada\"\nmotto = \"\"\navatar = \"owl\"\ncolor = 3\ncreated = " +
                std::to_string(p->created) + "\nlast_used = " + std::to_string(p->created) +
                "\nshowcase = []\n");
  EXPECT_NE(ReadAll(root_ / "store.toml").find("current = \"" + p->id + "\"\n"), std::string::npos);

  // A second load shows that the new profile and its selection can be found from the files alone.
  const launcher::ProfileStore again = LoadProfileStore();
  ASSERT_EQ(again.profiles.size(), 1u);
  EXPECT_EQ(again.current, p->id);
  EXPECT_EQ(again.profiles[0].avatar, "owl");
}

// A name keeps at most 15 characters, counted as code points and not bytes, so the cut cannot
// split an é or an emoji. Plain white space is trimmed first, no-break spaces are not. In the last
// case 16 characters remain after trimming, and the limit, not the trim, removes the final
// no-break space. A name of blanks is stored empty and is not refused.
TEST_F(Profiles, NamesAreTrimmedAndCutAtACharacter) {
  struct Case {
    const char* in;
    const char* stored;
  } const cases[] = {
      {"   ", ""},
      {"\r\n x \n", "x"},
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},
      {"ééééééééééééééééé", "ééééééééééééééé"},
      {"a🦊b🦊c🦊d🦊e🦊f🦊g🦊h🦊", "a🦊b🦊c🦊d🦊e🦊f🦊g🦊h"},
      {" \u00A0keeps no-break\u00A0 ", "\u00A0keeps no-break"},
  };
  launcher::ProfileStore store = LoadProfileStore();
  for (const Case& c : cases) {
    const launcher::PlayerProfile* p = launcher::CreateProfile(store, c.in, "fox", 0, "3.17.0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, c.stored) << c.in;
  }
  // Three code points in seven bytes: 1 + 4 + 2.
  EXPECT_EQ(launcher::Utf8Length("a🦊é"), 3u);
  EXPECT_EQ(launcher::Utf8Prefix("a🦊é", 2), "a🦊");
  // A limit beyond the end gives the whole string.
  EXPECT_EQ(launcher::Utf8Prefix("ab", 5), "ab");
}

TEST_F(Profiles, FieldsReadBackByTheStoreRules) {
  // Each field has a value of an unexpected type or size. 4294967298 is 2^32 + 2 and keeps its low
  // 32 bits, so the color becomes 2; 10.0 is read as 10 and true as 1. The number used as motto
  // gives an empty text, and the missing avatar falls back to fox.
  AddProfile("0000000000000001",
             "name = \"N\"\nmotto = 5\ncolor = 4294967298\ncreated = 10.0\nlast_used = true\n"
             "showcase = [\"3C710D2E:1\", 7, \"3C710D2E:2\", \"3C710D2E:3\", \"3C710D2E:4\"]\n");
  AddProfile("0000000000000002", "showcase = \"not an array\"\n");
  launcher::ProfileStore store = LoadProfileStore();
  ASSERT_EQ(store.profiles.size(), 2u);
  const launcher::PlayerProfile& p = *launcher::FindProfile(store, "0000000000000001");
  EXPECT_EQ(p.motto, "");
  EXPECT_EQ(p.avatar, "fox");
  EXPECT_EQ(p.color, 2);
  EXPECT_EQ(p.created, 10);
  EXPECT_EQ(p.last_used, 1);
  // The 7 is skipped because it is not a string and takes up none of the three places.
  EXPECT_EQ(p.showcase, (std::vector<std::string>{"3C710D2E:1", "3C710D2E:2", "3C710D2E:3"}));
  EXPECT_TRUE(launcher::FindProfile(store, "0000000000000002")->showcase.empty());

  // The record holds three pins; the file's fourth, another launcher's, is
  // written back after them.
  ASSERT_TRUE(launcher::WriteProfileToml(store, p));
  // The number 7 from the old array is gone, while the fourth string survives although the record
  // does not hold it. Writing therefore has to consult the existing file.
  EXPECT_NE(ReadAll(p.folder / "profile.toml")
                .find("showcase = [\"3C710D2E:1\", \"3C710D2E:2\", \"3C710D2E:3\", "
                      "\"3C710D2E:4\"]\n"),
            std::string::npos);
}

TEST_F(Profiles, ANameWithEveryAwkwardByteComesBack) {
  launcher::ProfileStore store = LoadProfileStore();
  launcher::PlayerProfile* p = launcher::CreateProfile(store, "x", "fox", 0, "3.17.0");
  ASSERT_NE(p, nullptr);
  // The literal has eight characters, so a length of 9 takes in its terminating zero byte as well.
  // Quote, backslash, newline, zero and 0x7F all need escaping in a TOML string. Setting the field
  // directly avoids the trimming that creation does.
  p->name = std::string("q\"b\\n\nd\x7F", 9);
  p->motto = "bad \xFF byte";
  ASSERT_TRUE(launcher::WriteProfileToml(store, *p));
  const launcher::ProfileStore again = LoadProfileStore();
  ASSERT_EQ(again.profiles.size(), 1u);
  EXPECT_EQ(again.profiles[0].name, p->name);
  // A lone 0xFF is not valid UTF-8 and would make the file unreadable as TOML; it is replaced by
  // U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(again.profiles[0].motto, "bad \xEF\xBF\xBD byte");
}

TEST_F(Profiles, DeletingMovesTheFolderToTheTrashAndPassesCurrentOn) {
  // The last number is the time of last use: this profile and the next tie at 500, so the choice
  // of a successor has to fall back on list order.
  AddProfile("AAAAAAAAAAAAAAAA", "a", 100, 500);
  AddProfile("BBBBBBBBBBBBBBBB", "b", 200, 500);
  const fs::path c = AddProfile("CCCCCCCCCCCCCCCC", "c", 300, 900);
  // A save makes sure that the whole folder is moved, not just profile.toml.
  WriteText(c / "B13EBABEBABEBABE" / "3C710D2E" / "save.bin", "save");
  WriteText(root_ / "store.toml", "current = \"CCCCCCCCCCCCCCCC\"\n");
  launcher::ProfileStore store = LoadProfileStore();

#ifdef _WIN32
  const int64_t recycled_before = RecycledItems();
  // Stops if the bin could not be queried, since the comparison after the deletion would then mean
  // nothing.
  ASSERT_GE(recycled_before, 0);
#endif
  ASSERT_TRUE(launcher::DeleteProfile(store, "CCCCCCCCCCCCCCCC", "3.17.0"));
  EXPECT_FALSE(fs::exists(c));
#ifdef _WIN32
  // The Recycle Bin holds one item more (other programs may only add more).
  EXPECT_GT(RecycledItems(), recycled_before);
#else
  EXPECT_EQ(ReadAll(base_ / "data" / "Trash" / "files" / "CCCCCCCCCCCCCCCC" / "B13EBABEBABEBABE" /
                    "3C710D2E" / "save.bin"),
            "save");
#endif
  ASSERT_EQ(store.profiles.size(), 2u);
  // Equal last use: the earlier in list order wins.
  EXPECT_EQ(store.current, "AAAAAAAAAAAAAAAA");
  // The successor must also have been written to store.toml, not just set in memory.
  EXPECT_EQ(LoadProfileStore().current, "AAAAAAAAAAAAAAAA");

  // Deleting one that is not current keeps the current one.
  ASSERT_TRUE(launcher::DeleteProfile(store, "BBBBBBBBBBBBBBBB", "3.17.0"));
  EXPECT_EQ(store.current, "AAAAAAAAAAAAAAAA");
}

// Three reasons for refusal in turn: the profile is the last one, the id is unknown, the store has
// a newer schema. The second profile is added before the later two so that the first reason no
// longer applies.
TEST_F(Profiles, DeletionIsRefusedForTheLastUnknownOrNewerStore) {
  const fs::path a = AddProfile("AAAAAAAAAAAAAAAA", "a", 100, 0);
  launcher::ProfileStore store = LoadProfileStore();
  EXPECT_FALSE(launcher::DeleteProfile(store, "AAAAAAAAAAAAAAAA", "3.17.0"));
  EXPECT_TRUE(fs::exists(a));

  AddProfile("BBBBBBBBBBBBBBBB", "b", 200, 0);
  store = LoadProfileStore();
  EXPECT_FALSE(launcher::DeleteProfile(store, "DDDDDDDDDDDDDDDD", "3.17.0"));
  // Set by hand on the loaded record, which shows that the deletion goes by this flag.
  store.newer_schema = true;
  EXPECT_FALSE(launcher::DeleteProfile(store, "AAAAAAAAAAAAAAAA", "3.17.0"));
  EXPECT_EQ(store.profiles.size(), 2u);
  EXPECT_TRUE(fs::exists(a));
  // There was no store.toml at the start, and a refused deletion must not create one.
  EXPECT_FALSE(fs::exists(root_ / "store.toml"));
}

// A profile the trash will not take stays, with its folder and the store file.
// Left out on Windows, whose Recycle Bin a test cannot make refuse an item.
#ifndef _WIN32
TEST_F(Profiles, DeletionThatCannotTrashChangesNothing) {
  AddProfile("AAAAAAAAAAAAAAAA", "a", 100, 0);
  const fs::path b = AddProfile("BBBBBBBBBBBBBBBB", "b", 200, 0);
  // A file in this place keeps the trash folder from being created, so the move has to fail.
  WriteText(base_ / "data" / "Trash", "a file where the trash folder should be");
  launcher::ProfileStore store = LoadProfileStore();
  EXPECT_FALSE(launcher::DeleteProfile(store, "BBBBBBBBBBBBBBBB", "3.17.0"));
  // The entry may leave the list only after the folder has been moved, or the record and the disk
  // would disagree.
  EXPECT_EQ(store.profiles.size(), 2u);
  EXPECT_TRUE(fs::exists(b / "profile.toml"));
  EXPECT_FALSE(fs::exists(root_ / "store.toml"));
}
#endif

TEST_F(Profiles, ReselectingStampsTheProfileAndTheStoreFile) {
  AddProfile("AAAAAAAAAAAAAAAA", "a", 100, 100);
  AddProfile("BBBBBBBBBBBBBBBB", "b", 200, 200);
  launcher::ProfileStore store = LoadProfileStore();
  // No store.toml exists yet, so the current profile is a default; it is not the one used last,
  // which would be BBBBBBBBBBBBBBBB.
  ASSERT_EQ(store.current, "AAAAAAAAAAAAAAAA");
  launcher::PlayerProfile* b = launcher::FindProfile(store, "BBBBBBBBBBBBBBBB");
  // Selecting takes two writes: the time of last use belongs to profile.toml and the current id to
  // store.toml. Without the second, the next load would not know of the change.
  store.current = b->id;
  b->last_used = 12345;
  ASSERT_TRUE(launcher::WriteProfileToml(store, *b));
  ASSERT_TRUE(launcher::WriteStoreToml(store, "3.17.0"));
  const launcher::ProfileStore again = LoadProfileStore();
  EXPECT_EQ(again.current, "BBBBBBBBBBBBBBBB");
  EXPECT_EQ(launcher::FindCurrentProfile(again)->last_used, 12345);
  EXPECT_EQ(launcher::FindCurrentProfile(again)->name, "b");
}

TEST_F(Profiles, CreationIsRefusedWithoutARootOrInANewerStore) {
  // A record that was not loaded has no root folder, so there is nowhere to put a profile.
  launcher::ProfileStore store;
  EXPECT_EQ(launcher::CreateProfile(store, "x", "fox", 0, "3.17.0"), nullptr);
  WriteText(root_ / "store.toml", "schema = 2\n");
  store = LoadProfileStore();
  EXPECT_EQ(launcher::CreateProfile(store, "x", "fox", 0, "3.17.0"), nullptr);
  // The refusal comes before any folder is made, and store.toml keeps its newer schema line.
  EXPECT_FALSE(fs::exists(root_ / "profiles"));
  EXPECT_EQ(ReadAll(root_ / "store.toml"), "schema = 2\n");
}

// A profiles "folder" that is a file: nothing can be made, the record stays.
TEST_F(Profiles, CreationThatCannotMakeTheFolderChangesNothing) {
  WriteText(root_ / "profiles", "x");
  launcher::ProfileStore store = LoadProfileStore();
  EXPECT_EQ(launcher::CreateProfile(store, "x", "fox", 0, "3.17.0"), nullptr);
  // The entry must not be added before its folder exists, or the record would name a profile that
  // cannot be loaded.
  EXPECT_TRUE(store.profiles.empty());
  EXPECT_EQ(store.current, "");
  EXPECT_FALSE(store.exists);
}

// Another launcher's store.toml that cannot be read is never replaced, so an
// operation that must rewrite it is refused before it changes anything: no
// folder made or trashed, no profile added or dropped, and the reason names
// the file.  Once the file is mended the same call goes through.
TEST_F(Profiles, AnUnreadableStoreFileStopsCreationAndDeletionBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string store_text;
  };
  // Two different ways to be unreadable: TOML forbids defining a key twice, and a TOML file has to
  // be valid UTF-8.
  const Case cases[] = {
      {"duplicate key", "current = \"AAAAAAAAAAAAAAAA\"\ncurrent = \"twice\"\n"},
      {"invalid UTF-8", "writer = \"\xFF\"\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    // The trash lies here, outside `root_`, and has to be cleared too, as the first round ends
    // with a real deletion.
    fs::remove_all(base_ / "data");
    const fs::path a = AddProfile("AAAAAAAAAAAAAAAA", "a", 100, 100);
    const fs::path b = AddProfile("BBBBBBBBBBBBBBBB", "b", 200, 200);
    WriteText(root_ / "store.toml", c.store_text);
    launcher::ProfileStore store = LoadProfileStore();
    ASSERT_EQ(store.profiles.size(), 2u) << c.name;
    // Whichever profile the load selected without a readable file; the refusals below must not
    // change it.
    const std::string current = store.current;

    // The second attempt shows that the first refusal left nothing behind in the record that would
    // let a repeat through.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string error;
      EXPECT_EQ(launcher::CreateProfile(store, "ghost", "fox", 0, "3.17.0", &error), nullptr)
          << c.name;
      EXPECT_NE(error.find((root_ / "store.toml").string()), std::string::npos) << error;
      EXPECT_EQ(store.profiles.size(), 2u) << c.name;
      EXPECT_EQ(store.current, current) << c.name;
    }
    std::string error;
    EXPECT_FALSE(launcher::DeleteProfile(store, "BBBBBBBBBBBBBBBB", "3.17.0", &error)) << c.name;
    EXPECT_NE(error.find((root_ / "store.toml").string()), std::string::npos) << error;
    EXPECT_EQ(store.profiles.size(), 2u) << c.name;
    EXPECT_TRUE(fs::exists(b / "profile.toml")) << c.name;
    // The trash folder must not even exist, so the store file has to be checked before the
    // profile's folder is moved.
    EXPECT_FALSE(fs::exists(base_ / "data" / "Trash")) << c.name;

    // Nothing on disk either: the next load finds the same two profiles,
    // and the file is as the other launcher left it.
    EXPECT_EQ(ReadAll(root_ / "store.toml"), c.store_text) << c.name;
    // Counts every entry on disk, since a leftover folder without a readable profile might not
    // show up in a load.
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "profiles")) {
      (void)entry;
      ++folders;
    }
    EXPECT_EQ(folders, 2u) << c.name;
    EXPECT_EQ(LoadProfileStore().profiles.size(), 2u) << c.name;

    // The player mends (here: removes) the file; the same store record works.
    fs::remove(root_ / "store.toml");
    // Emptied so that a failure below prints its own reason and not that of the refused deletion.
    error.clear();
    const launcher::PlayerProfile* made =
        launcher::CreateProfile(store, "new", "fox", 0, "3.17.0", &error);
    ASSERT_NE(made, nullptr) << error;
    EXPECT_EQ(store.profiles.size(), 3u);
    // The profile count also shows that the earlier refusals did not block the record: one is
    // added, then another removed, without loading the store again.
    EXPECT_TRUE(launcher::DeleteProfile(store, "AAAAAAAAAAAAAAAA", "3.17.0", &error)) << error;
    EXPECT_FALSE(fs::exists(a));
  }
}

}  // namespace
