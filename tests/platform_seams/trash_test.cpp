#include "platform/trash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UserTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTestFolder("trash");
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    trash_ = folder_ / "data" / "Trash";
  }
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
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + item.string() + "\nDeletionDate=", 0), 0u) << info;
  // DeletionDate=YYYY-MM-DDThh:mm:ss
  const size_t date = info.find("DeletionDate=") + 13;
  EXPECT_EQ(info.size(), date + 20) << info;
  EXPECT_EQ(info[date + 10], 'T');
}

TEST_F(UserTrash, ASecondItemOfTheSameNameGetsAFreshName) {
  for (const char* content : {"first", "second"}) {
    fs::create_directories(folder_ / "a");
    std::ofstream(folder_ / "a" / "same") << content;
    ASSERT_TRUE(platform::MoveToTrash(folder_ / "a" / "same").ok);
  }
  EXPECT_EQ(ReadAll(trash_ / "files" / "same"), "first");
  EXPECT_EQ(ReadAll(trash_ / "files" / "same.2"), "second");
  EXPECT_TRUE(fs::exists(trash_ / "info" / "same.2.trashinfo"));
}

TEST_F(UserTrash, PathsAreWrittenAsUrls) {
  const fs::path item = folder_ / "Brakmoor Forge" / "50%;é";
  fs::create_directories(item);
  ASSERT_TRUE(platform::MoveToTrash(item).ok);
  const std::string info = ReadAll(trash_ / "info" / "50%;é.trashinfo");
  EXPECT_NE(info.find("/Brakmoor%20Forge/50%25%3B%C3%A9\n"), std::string::npos) << info;
}

TEST_F(UserTrash, AMissingItemFailsAndLeavesNoInfoFile) {
  const platform::FileResult r = platform::MoveToTrash(folder_ / "missing");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(trash_ / "info" / "missing.trashinfo"));
}

}  // namespace
