/*
 * Runs CleanUpdateLeftovers against real files in a temporary folder and checks what it deletes,
 * what it keeps and what the list of backups says afterwards. A test writes backups and usually a
 * list naming them, calls the cleanup once, then compares the folder tree or the list's text. The
 * program folder sits one level below the temporary root, so a test can also place files beside
 * it.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "../support/unprivileged.h"
#include "folder_fixture.h"
#include "launcher/updates/install.h"
#include "launcher/updates/leftovers.h"

namespace launcher {
namespace {

using namespace launcher::testing;

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("leftovers");
    program_ = root_ / "program";
    fs::create_directories(program_);
  }
  void TearDown() override {
    std::error_code ec;
    // The last test takes write permission from this folder, and remove_all could not delete the
    // file inside without it. The error code is ignored because the other tests have no such
    // folder.
    fs::permissions(program_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(root_);
  }
  fs::path List() const { return program_ / kLeftoversList; }

  fs::path root_;
  fs::path program_;
};

TEST_F(Leftovers, DeletesListedBackupsAndTheList) {
  WriteText(program_ / "corvane-launcher.old-update", "old");
  WriteText(program_ / "plugins/a.so.old-update2", "old");
  // CRLF lines, and a last line without a break.
  WriteText(List(), "corvane-launcher.old-update\r\nplugins/a.so.old-update2");
  CleanUpdateLeftovers(program_);
  // The emptied plugins folder stays: only the listed files and the list itself go.
  EXPECT_EQ(Tree(program_), (std::map<std::string, std::string>{{"plugins", "<dir>"}}));
}

TEST_F(Leftovers, KeepsOnlyWhatStillCannotBeDeleted) {
  WriteText(program_ / "a.old-update", "a");
  // A non-empty folder cannot be deleted: its line stays.
  WriteText(program_ / "b.old-update/inside", "b");
  WriteText(program_ / "c.old-update", "c");
  // Neither the blank line nor the name of a file already gone may survive in the rewritten list.
  WriteText(List(), "a.old-update\nb.old-update\n\nc.old-update\ngone.old-update\n");
  CleanUpdateLeftovers(program_);
  EXPECT_EQ(ReadText(List()), "b.old-update\r\n");
  EXPECT_FALSE(fs::exists(program_ / "a.old-update"));
  EXPECT_FALSE(fs::exists(program_ / "c.old-update"));
}

TEST_F(Leftovers, NeverTouchesAnythingButBackupsInsideTheFolder) {
  const fs::path outside = root_ / "outside.old-update";
  WriteText(outside, "x");
  WriteText(program_ / "corvane", "game");
  WriteText(program_ / "tamba_options.toml", "options");
  WriteText(program_ / "userdata/save.old-update", "a save that looks like a backup");
  WriteText(program_ / "assets/default.xex", "game files");
  // Refused here are a parent path, absolute paths, names without a backup suffix, a backup name
  // under userdata and a name with a byte that is not valid UTF-8.
  WriteText(
      List(),
      "../outside.old-update\n" + outside.string() +
          "\nC:/x.old-update\ncorvane\n"
          "tamba_options.toml\nuserdata/save.old-update\nassets/default.xex\nbad\xFF.old-update\n");
  const auto before = Tree(program_);
  CleanUpdateLeftovers(program_);
  EXPECT_TRUE(fs::exists(outside));
  // Refused lines are not kept for a later run, so the list is the one file missing afterwards.
  auto expected = before;
  expected.erase(std::string(kLeftoversList));
  EXPECT_EQ(Tree(program_), expected);
}

TEST_F(Leftovers, RemovesAnInterruptedUpdateEvenWithoutAList) {
  WriteText(program_ / "update/files/corvane", "half");
  WriteText(program_ / "update/release.zip", "partial");
  CleanUpdateLeftovers(program_);
  EXPECT_TRUE(Tree(program_).empty());
}

TEST_F(Leftovers, ListRewrittenOnlyWhenSomethingRemains) {
  WriteText(program_ / "locked/x.old-update", "held");
  WriteText(program_ / "y.old-update", "y");
  WriteText(List(), "y.old-update\nlocked/x.old-update\n");
#ifdef _WIN32
  // What keeps a backup on Windows: a program still holds it open (as the
  // running launcher holds its own), without sharing its deletion.
  const HANDLE held = ::CreateFileW((program_ / "locked/x.old-update").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CleanUpdateLeftovers(program_);
  ::CloseHandle(held);
#else
  // Deleting a file on POSIX needs write permission on its folder, so x.old-update can still be
  // found but not removed.
  fs::permissions(program_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // As a user whom the permissions bind (root deletes through them).
  const test_support::UnprivilegedRun run = test_support::RunUnprivileged(root_, [&] {
    CleanUpdateLeftovers(program_);
    return std::string();
  });
  ASSERT_TRUE(run.ok) << run.problem;
#endif
  // The line for y.old-update came first and is dropped; the rewritten list ends its lines with
  // CRLF though the input used LF.
  EXPECT_EQ(ReadText(List()), "locked/x.old-update\r\n");
  EXPECT_EQ(ReadText(program_ / "locked/x.old-update"), "held");
  EXPECT_FALSE(fs::exists(program_ / "y.old-update"));
}

}  // namespace
}  // namespace launcher
