/*
 * Checks, on real files, that replacing a file's content shows readers the old content or the new
 * and nothing between, and that removing a folder tree takes everything inside it. Each test works
 * in its own folder, which the fixture makes before the test and deletes after it. Tests look at
 * the content read back and often at the folder's listing too, because a temporary file left
 * behind shows only in the listing. On POSIX systems one test also sets two writer processes
 * against a reader.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  // The process id and the test's name together make the folder's name, so test processes running
  // side by side do not share one. Ids are reused, so a folder left by an earlier run that broke
  // off is removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane_files_" + std::to_string(platform::CurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // A folder without write permission does not let its entries be deleted, so the permissions
    // come back before the removal. Both calls report through ec and so do not throw.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // Gives bare file names, in whatever order the system lists them. Callers therefore compare with
  // a list of one name or check each name by itself.
  std::vector<fs::path> Listing() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename());
    return names;
  }
  fs::path dir_;
};

TEST_F(ReplaceFile, WritesAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "store.toml";
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, "old").ok);
  // The first call had no target to replace; this one covers a target that already exists.
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, "new content").ok);
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(target, text).ok);
  EXPECT_EQ(text, "new content");
  EXPECT_EQ(Listing(), std::vector<fs::path>{"store.toml"});
}

TEST_F(ReplaceFile, FailureKeepsOldContentAndNoTemporaryFile) {
#ifdef _WIN32
  const bool permissions_hold = false;  // a folder's POSIX permissions
#else
  // Root ignores permission bits, so a read-only folder would not make the replacement fail for
  // it.
  const bool permissions_hold = ::geteuid() != 0;
#endif
  if (!permissions_hold) {
    // Root writes through permissions; a target that is a folder fails the
    // rename instead.
    const fs::path target = dir_ / "sub";
    // The folder inside makes the target non-empty, so a rename cannot take its place as it might
    // with an empty folder.
    fs::create_directories(target / "x");
    const platform::FileResult r = platform::ReplaceFileAtomically(target, "data");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("sub"), std::string::npos) << r.message;
    EXPECT_TRUE(fs::is_directory(target / "x"));
    EXPECT_EQ(Listing(), std::vector<fs::path>{"sub"});
    return;
  }
  const fs::path target = dir_ / "store.toml";
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, "old").ok);
  // Without write permission no entry can be made or renamed in the folder, while the old file
  // stays readable.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(platform::ReplaceFileAtomically(target, "new").ok);
  fs::permissions(dir_, fs::perms::owner_all);
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(target, text).ok);
  EXPECT_EQ(text, "old");
  EXPECT_EQ(Listing(), std::vector<fs::path>{"store.toml"});
}

TEST_F(ReplaceFile, TemporaryNamesAreUnique) {
  const fs::path target = dir_ / "a.toml";
  const fs::path first = platform::UniqueTemporaryPath(target);
  const fs::path second = platform::UniqueTemporaryPath(target);
  // No file is created between the two calls, so the difference must come from the names
  // themselves and not from finding the first one taken.
  EXPECT_NE(first, second);
  // A rename replaces a file in one step only within one file system, which a temporary file
  // beside its target ensures.
  EXPECT_EQ(first.parent_path(), dir_);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(first.filename().string().rfind("a.toml.tmp", 0), 0u) << first;
}

// The writers are forked processes; Windows has no fork.
#ifndef _WIN32
TEST_F(ReplaceFile, ReadersNeverSeeAMixWithTwoWriterProcesses) {
  const fs::path target = dir_ / "shared.bin";
  // Large enough that a reader has a real chance to catch a file that is written in place.
  constexpr size_t kSize = 256 * 1024;
  ASSERT_TRUE(platform::ReplaceFileAtomically(target, std::string(kSize, 'A')).ok);

  // Each writer rewrites the file with its own letter, over and over.
  std::vector<pid_t> writers;
  for (char letter : {'B', 'C'}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string content(kSize, letter);
      for (int i = 0; i < 200; ++i) {
        // A failed expectation in the child would not reach the parent's test result, so the exit
        // code carries the failure. _exit also skips the exit handlers and buffered output copied
        // from the parent.
        if (!platform::ReplaceFileAtomically(target, content).ok) ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }

  int reads = 0;
  std::vector<int> status(writers.size(), -1);
  // Tells whether a writer is still running and collects those that ended. With WNOHANG, waitpid
  // returns 0 for a running child, whose status goes back to -1 so that it is asked again next
  // time. A collected child is skipped, since it can be waited for only once.
  const auto running = [&] {
    bool any = false;
    for (size_t i = 0; i < writers.size(); ++i) {
      if (status[i] == -1 && ::waitpid(writers[i], &status[i], WNOHANG) != writers[i]) {
        status[i] = -1;
        any = true;
      }
    }
    return any;
  };
  while (running()) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::ReadFile(target, bytes).ok);
    // A shortened file would pass the one-letter check below, so the size is checked first.
    ASSERT_EQ(bytes.size(), kSize);
    for (uint8_t b : bytes)
      ASSERT_EQ(b, bytes[0]) << "mixed content after " << reads << " reads";
    ++reads;
  }
  // A writer ended by a signal has no exit code, so WIFEXITED is asked before WEXITSTATUS.
  for (int s : status)
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0);
  EXPECT_GT(reads, 0);
  for (const auto& name : Listing())
    EXPECT_EQ(name, "shared.bin");
}
#endif

// A tree with files at every level, a chain of folders past Windows'
// MAX_PATH characters, and (where there are links) a link to a folder
// outside it: everything inside goes, the link's target stays.
using RemoveTree = ReplaceFile;  // the same per-test folder

TEST_F(RemoveTree, TakesEverythingInsideAtAnyDepth) {
  const fs::path tree = dir_ / "tree";
  ASSERT_TRUE(fs::create_directory(tree));
  fs::path deep = tree;
  for (int i = 0; i < 150; ++i) {
    // Each level adds three characters, a separator and "dd", so 150 levels add 450 and pass 260
    // whatever the temporary folder's length. Files go in at i = 0, 50 and 100.
    deep /= "dd";
    ASSERT_TRUE(fs::create_directory(deep));
    if (i % 50 == 0) {
      ASSERT_TRUE(platform::ReplaceFileAtomically(deep / "f.txt", "x").ok);
    }
  }
  ASSERT_GT(deep.wstring().size(), 260u);
  ASSERT_TRUE(platform::ReplaceFileAtomically(tree / "top.bin", "y").ok);
  fs::create_directories(tree / "a" / "b");
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(platform::ReplaceFileAtomically(outside / "kept.txt", "z").ok);
  // Windows lets only a privileged user make a link (and Wine has none).
#ifndef _WIN32
  fs::create_directory_symlink(outside, tree / "a" / "link");
#endif
  EXPECT_TRUE(platform::RemoveTree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "kept.txt"));
  EXPECT_TRUE(platform::RemoveTree(tree));  // nothing there: nothing left
  ASSERT_TRUE(platform::ReplaceFileAtomically(dir_ / "file", "w").ok);
  // A path that names a plain file is removed as well.
  EXPECT_TRUE(platform::RemoveTree(dir_ / "file"));
  EXPECT_FALSE(fs::exists(dir_ / "file"));
}

}  // namespace
