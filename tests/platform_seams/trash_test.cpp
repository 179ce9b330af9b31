/*
 * Tests platform::MoveToTrash against the trash of the system it is built for, with one fixture
 * for Windows and one for the rest. Outside Windows, the fixture points XDG_DATA_HOME into the
 * test's own folder, so the tests read the moved files and their .trashinfo records straight from
 * disk. On Windows the bin is shared, so the tests count matching entries in the shell's listing
 * instead. Both fixtures make their folder in SetUp and leave its removal to a RemovedAtTheEnd
 * member.
 */
#include "platform/trash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "test_folder.h"

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <shlobj.h>
#include <shlwapi.h>
// clang-format on

#include <vector>
#endif

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The freedesktop trash, in the folder XDG_DATA_HOME names.
class UserTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = removed_.folder = MakeTestFolder("trash");
    // Has to be set before a test calls MoveToTrash, since the tests look for the result below
    // this folder. The data folder is not created here, so each test starts without a Trash
    // folder.
    platform::SetEnvironmentValue("XDG_DATA_HOME", (folder_ / "data").string().c_str());
    trash_ = folder_ / "data" / "Trash";
  }
  RemovedAtTheEnd removed_;
  fs::path folder_;
  fs::path trash_;
};

TEST_F(UserTrash, AFolderMovesWholeWithItsInfoFile) {
  const fs::path item = folder_ / "profiles" / "0123456789ABCDEF";
  fs::create_directories(item / "sub");
  std::ofstream(item / "sub" / "save.bin") << "save";

  const platform::FileResult r = platform::MoveToTrash(item);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(ReadAll(trash_ / "files" / "0123456789ABCDEF" / "sub" / "save.bin"), "save");
  const std::string info = ReadAll(trash_ / "info" / "0123456789ABCDEF.trashinfo");
  // rfind from position 0 can match only at the start, so this is a prefix check. The path is
  // expected just as it stands, without any escapes.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + item.string() + "\nDeletionDate=", 0), 0u) << info;
  // DeletionDate=YYYY-MM-DDThh:mm:ss
  const size_t date = info.find("DeletionDate=") + 13;
  // "DeletionDate=" has 13 characters. The date has 19 and the line feed makes 20, so the size
  // also shows that nothing follows. Ten characters in, after YYYY-MM-DD, stands the T.
  EXPECT_EQ(info.size(), date + 20) << info;
  EXPECT_EQ(info[date + 10], 'T');
}

TEST_F(UserTrash, ASecondItemOfTheSameNameGetsAFreshName) {
  for (const char* content : {"first", "second"}) {
    fs::create_directories(folder_ / "a");
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the move.
    std::ofstream(folder_ / "a" / "same") << content;
    ASSERT_TRUE(platform::MoveToTrash(folder_ / "a" / "same").ok);
  }
  EXPECT_EQ(ReadAll(trash_ / "files" / "same"), "first");
  // The number goes at the end of the name, and the info file takes the changed name too: same.2
  // goes with same.2.trashinfo.
  EXPECT_EQ(ReadAll(trash_ / "files" / "same.2"), "second");
  EXPECT_TRUE(fs::exists(trash_ / "info" / "same.2.trashinfo"));
}

TEST_F(UserTrash, PathsAreWrittenAsUrls) {
  const fs::path item = folder_ / "Brakmoor Forge" / "50%;é";
  fs::create_directories(item);
  ASSERT_TRUE(platform::MoveToTrash(item).ok);
  const std::string info = ReadAll(trash_ / "info" / "50%;é.trashinfo");
  // The blank becomes %20, the percent sign %25, the semicolon %3B, and é its two UTF-8 bytes,
  // %C3%A9. Slashes stay, and so does the info file's own name, which is read above unescaped.
  EXPECT_NE(info.find("/Brakmoor%20Forge/50%25%3B%C3%A9\n"), std::string::npos) << info;
}

TEST_F(UserTrash, AMissingItemFailsAndLeavesNoInfoFile) {
  const platform::FileResult r = platform::MoveToTrash(folder_ / "missing");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(trash_ / "info" / "missing.trashinfo"));
}

#else
// The Recycle Bin is the system's, shared with every other program: the tests
// look for their items in the shell's own listing of it, by name and by the
// folder each came from.  (Under Wine it is the host's trash in XDG_DATA_HOME,
// which the test runner sets to a folder of the run.)
struct RecycledItem {
  std::wstring name;
  // Left empty when the shell gives no details; CountRecycled then matches the entry to no folder.
  fs::path came_from;
};

// Turns any form of STRRET into a string, or an empty one on failure. The item is needed because
// the text may lie inside its id. The conversion uses the STRRET up, so call this once for each.
std::wstring TextOf(STRRET& text, PCUITEMID_CHILD item) {
  wchar_t* wide = nullptr;
  if (FAILED(StrRetToStrW(&text, item, &wide))) return {};
  std::wstring out = wide;
  CoTaskMemFree(wide);
  return out;
}

std::vector<RecycledItem> RecycledItems() {
  std::vector<RecycledItem> found;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellFolder* desktop = nullptr;
  PIDLIST_ABSOLUTE bin_id = nullptr;
  IShellFolder2* bin = nullptr;
  IEnumIDList* items = nullptr;
  // The chain stops at the first failure and leaves the later pointers null, which the releases
  // below check. EnumObjects is compared with S_OK because S_FALSE is a success that gives no
  // enumerator.
  if (SUCCEEDED(SHGetDesktopFolder(&desktop)) &&
      SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &bin_id)) &&
      SUCCEEDED(desktop->BindToObject(bin_id, nullptr, IID_PPV_ARGS(&bin))) &&
      bin->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items) == S_OK) {
    PITEMID_CHILD item = nullptr;
    while (items->Next(1, &item, nullptr) == S_OK) {
      RecycledItem entry;
      STRRET name{};
      if (SUCCEEDED(bin->GetDisplayNameOf(item, SHGDN_INFOLDER, &name)))
        entry.name = TextOf(name, item);
      // The bin's second column: the folder the item was deleted from.
      SHELLDETAILS details{};
      if (SUCCEEDED(bin->GetDetailsOf(item, 1, &details)))
        entry.came_from = TextOf(details.str, item);
      found.push_back(entry);
      // The caller owns each id that Next hands out. It is freed only after both texts are taken,
      // as TextOf reads from it.
      CoTaskMemFree(item);
    }
  }
  if (items) items->Release();
  if (bin) bin->Release();
  if (bin_id) CoTaskMemFree(bin_id);
  if (desktop) desktop->Release();
  // S_FALSE, for a thread already set up, counts as a success and needs its own CoUninitialize; a
  // failed call must not be balanced. The interfaces are released before this.
  if (SUCCEEDED(com)) CoUninitialize();
  return found;
}

// How many items named `name` from `folder` the Recycle Bin holds.
int CountRecycled(const std::wstring& name, const fs::path& folder) {
  int count = 0;
  for (const RecycledItem& item : RecycledItems()) {
    std::error_code error;
    // equivalent compares the folders themselves, not their spelling, so both must still exist. An
    // error counts as no match.
    if (item.name == name && fs::equivalent(item.came_from, folder, error)) ++count;
  }
  return count;
}

class RecycleBin : public ::testing::Test {
 protected:
  // The bin keeps what earlier runs left there, whose process ids come again:
  // the time makes the folder the items come from this run's own.
  void SetUp() override {
    removed_.folder = MakeTestFolder("trash");
    folder_ = removed_.folder /
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    fs::create_directories(folder_);
  }
  RemovedAtTheEnd removed_;
  fs::path folder_;
};

TEST_F(RecycleBin, AFolderMovesWhole) {
  const fs::path item = folder_ / "profiles" / "0123456789ABCDEF";
  fs::create_directories(item / "sub");
  std::ofstream(item / "sub" / "save.bin") << "save";

  const platform::FileResult r = platform::MoveToTrash(item);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(fs::exists(item));
  // Only the item was moved: its parent folder still exists, as the comparison in CountRecycled
  // needs.
  EXPECT_EQ(CountRecycled(L"0123456789ABCDEF", folder_ / "profiles"), 1);
}

TEST_F(RecycleBin, ASecondItemOfTheSameNameIsKeptToo) {
  for (const char* content : {"first", "second"}) {
    fs::create_directories(folder_ / "a");
    std::ofstream(folder_ / "a" / "same") << content;
    const platform::FileResult r = platform::MoveToTrash(folder_ / "a" / "same");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(fs::exists(folder_ / "a" / "same"));
  }
  // Both entries keep the displayed name "same", so they are told apart by count, not by a suffix.
  EXPECT_EQ(CountRecycled(L"same", folder_ / "a"), 2);
}

TEST_F(RecycleBin, NamesWithBlanksAndOtherLettersMove) {
  const fs::path item = folder_ / "Brakmoor Forge" / L"50%;\u00e9";
  fs::create_directories(item);
  const platform::FileResult r = platform::MoveToTrash(item);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(CountRecycled(L"50%;\u00e9", folder_ / "Brakmoor Forge"), 1);
}

TEST_F(RecycleBin, AMissingItemFails) {
  const platform::FileResult r = platform::MoveToTrash(folder_ / "missing");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("missing"), std::string::npos);
  EXPECT_EQ(CountRecycled(L"missing", folder_), 0);
}
#endif

}  // namespace
