/*
 * Extracts generated disc images into an assets folder and compares the result with what the disc
 * holds or with what was there before. A test writes an image, opens it into a listing, starts an
 * extraction with both and polls its snapshot until it ends. The chunk observer, called with the
 * bytes copied so far, lets a test look at the folder halfway, disturb it, or cancel by returning
 * false. Many tests compare a map of the whole folder, so a leftover temporary file shows up as an
 * extra entry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "disc_image_writer/disc_image_writer.h"
#include "launcher/game_files/extraction.h"
#include "launcher/game_files/game_data.h"
#include "platform/sha256.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using launcher::fixtures::Directory;
using launcher::fixtures::DiscNode;
using launcher::fixtures::File;
using launcher::fixtures::GeneratedFile;

constexpr uint64_t kMiB = 1 << 20;

class ExtractionTest : public TempFolderTest {
 protected:
  // The base part has to run first, since it sets dir_. The assets folder itself is not created
  // here: an extraction has to make it.
  void SetUp() override {
    TempFolderTest::SetUp();
    assets_ = dir_ / "assets";
  }

  launcher::DiscListing List(const std::vector<DiscNode>& root, const char* name) {
    const fs::path image = dir_ / name;
    EXPECT_TRUE(launcher::fixtures::WriteDiscImage(image, root));
    launcher::DiscListing listing;
    EXPECT_EQ(launcher::OpenDiscImage(image, listing), launcher::kDiscListed);
    return listing;
  }

  static launcher::ExtractionProgress WaitForEnd(const launcher::Extraction& extraction) {
    // The limit of 60 seconds turns a hang into a failed expectation: the last snapshot comes back
    // as still running, a state no test accepts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    launcher::ExtractionProgress p = extraction.Snapshot();
    while (p.state == launcher::kExtractionRunning && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      p = extraction.Snapshot();
    }
    return p;
  }

  launcher::ExtractionProgress Extract(const char* image, const launcher::DiscListing& listing,
                                       std::function<bool(uint64_t)> observer = {}) {
    launcher::Extraction extraction;
    extraction.SetChunkObserver(std::move(observer));
    extraction.Start(dir_ / image, listing, assets_);
    return WaitForEnd(extraction);
  }

  // Every entry below the folder by its disc path: files with their
  // content (Content), folders as "/".
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    // A missing folder gives the same empty map as one with nothing in it, so a comparison with an
    // empty map accepts both.
    if (!fs::exists(assets_)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(assets_)) {
      const std::string rel = fs::relative(e.path(), assets_).generic_string();
      tree[rel] = e.is_directory() ? "/" : Content(ReadAll(e.path()));
    }
    return tree;
  }

  // A file's bytes, or for a large file its size and SHA-256: a failed
  // comparison then prints a line, not megabytes of binary data (which the
  // test framework would try to diff line by line).
  static std::string Content(const std::string& bytes) {
    if (bytes.size() <= 4096) return bytes;
    return "<" + std::to_string(bytes.size()) + " bytes, SHA-256 " +
           platform::ToHex(platform::Sha256(
               std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) +
           ">";
  }

  fs::path assets_;
};

// The previous installation and a newer disc with the same paths and more.
std::vector<DiscNode> OldDisc() {
  return {File("default.xex", "old executable"), Directory("media", {File("a.bin", "old a")}),
          File("readme.txt", "old readme")};
}
std::vector<DiscNode> NewDisc() {
  // A 9 MiB file takes more than one copy step, so a run can be stopped inside it. The
  // executable's low offset means that copying purely in image order would write it first.
  return {File("default.xex", "new executable", -1),  // lowest offset of all
          Directory("media", {GeneratedFile("a.bin", 9 * kMiB), GeneratedFile("b.bin", 9 * kMiB),
                              Directory("sub", {File("c.txt", "new c")})}),
          GeneratedFile("readme.txt", 9 * kMiB), File("empty", "")};
}

TEST_F(ExtractionTest, WritesEveryFileAndTheExecutableLast) {
  const launcher::DiscListing listing = List(NewDisc(), "new.iso");
  launcher::Extraction extraction;
  std::vector<std::string> order;
  bool others_in_place_before_executable = false;
  // The observer takes snapshots itself, so Snapshot must be callable from within it. A file of
  // several chunks reports several times, hence the check against order.back().
  extraction.SetChunkObserver([&](uint64_t) {
    const std::string current = extraction.Snapshot().current_file;
    if (order.empty() || order.back() != current) order.push_back(current);
    if (current == "default.xex") {
      // default.xex must still be missing while its own bytes are reported, which rules out
      // writing it directly under its final name.
      others_in_place_before_executable =
          fs::exists(assets_ / "media/a.bin") && fs::exists(assets_ / "media/b.bin") &&
          fs::exists(assets_ / "media/sub/c.txt") && fs::exists(assets_ / "readme.txt") &&
          fs::exists(assets_ / "empty") && !fs::exists(assets_ / "default.xex");
    }
    return true;
  });
  extraction.Start(dir_ / "new.iso", listing, assets_);
  const launcher::ExtractionProgress done = WaitForEnd(extraction);

  EXPECT_EQ(done.state, launcher::kExtractionDone) << done.failed_path << ": " << done.message;
  EXPECT_EQ(done.bytes_done, listing.total_bytes);
  EXPECT_EQ(done.bytes_total, listing.total_bytes);
  EXPECT_TRUE(done.current_file.empty());
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "default.xex");
  EXPECT_TRUE(others_in_place_before_executable);

  std::map<std::string, std::string> expected = {
      {"default.xex", "new executable"}, {"media", "/"}, {"media/sub", "/"},
      {"media/sub/c.txt", "new c"},      {"empty", ""},
  };
  // The content of a generated file follows from its place in the image, so bytes copied from a
  // wrong offset would not match.
  for (const launcher::DiscFile& f : listing.files) {
    if (f.size == 9 * kMiB)
      expected[f.path] = Content(launcher::fixtures::PatternBytes(f.offset, f.size));
  }
  EXPECT_EQ(Tree(), expected);
  EXPECT_EQ(launcher::FindGameDataRoot(dir_), assets_);
}

TEST_F(ExtractionTest, UpperCaseExecutableIsInstalledAsDefaultXex) {
  const launcher::DiscListing listing = List({File("DEFAULT.XEX", "exe"), File("a", "1")}, "u.iso");
  EXPECT_EQ(Extract("u.iso", listing).state, launcher::kExtractionDone);
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"default.xex", "exe"}, {"a", "1"}}));
}

TEST_F(ExtractionTest, CancelHalfWayLeavesThePreviousInstallationAsItWas) {
  ASSERT_EQ(Extract("old.iso", List(OldDisc(), "old.iso")).state, launcher::kExtractionDone);
  // Neither of these is on a disc, so undoing the extraction must leave them alone, the empty
  // folder included.
  WriteFile(assets_ / "saved by the player.txt", "mine");
  fs::create_directories(assets_ / "empty folder of the player");
  const std::map<std::string, std::string> before = Tree();

  const launcher::DiscListing listing = List(NewDisc(), "new.iso");
  // The new disc holds 27 MiB and 19 bytes, so the stop comes at about 13.5 MiB, beyond the first
  // 9 MiB file. media/a.bin has been replaced by then and has to be brought back.
  const launcher::ExtractionProgress p =
      Extract("new.iso", listing, [&](uint64_t done) { return done < listing.total_bytes / 2; });
  EXPECT_EQ(p.state, launcher::kExtractionCancelled);
  EXPECT_GE(p.bytes_done, listing.total_bytes / 2);
  EXPECT_LT(p.bytes_done, listing.total_bytes);
  EXPECT_TRUE(p.message.empty());
  EXPECT_EQ(Tree(), before) << "replaced files restored, new ones and temporary names gone";
}

TEST_F(ExtractionTest, FailureRestoresReplacedFiles) {
  ASSERT_EQ(Extract("old.iso", List(OldDisc(), "old.iso")).state, launcher::kExtractionDone);
  // A folder where the disc has a file cannot be replaced.
  fs::create_directories(assets_ / "media" / "sub" / "c.txt" / "inside");
  const std::map<std::string, std::string> before = Tree();

  const launcher::ExtractionProgress p = Extract("new.iso", List(NewDisc(), "new.iso"));
  EXPECT_EQ(p.state, launcher::kExtractionFailed);
  // The path is that of the target, because placing the file failed. When the image cannot be
  // read, the image's own path is reported instead.
  EXPECT_EQ(p.failed_path, (assets_ / "media" / "sub" / "c.txt").string());
  EXPECT_EQ(p.message, "Is a directory");
  EXPECT_EQ(Tree(), before);
}

TEST_F(ExtractionTest, InstallationThatCannotBeRestoredNoLongerLooksPresent) {
  ASSERT_EQ(Extract("old.iso", List(OldDisc(), "old.iso")).state, launcher::kExtractionDone);
  const launcher::DiscListing listing = List(NewDisc(), "new.iso");
  // Once media/a.bin has been replaced, something else takes its place, so
  // the old file cannot go back.
  const launcher::ExtractionProgress p = Extract("new.iso", listing, [&](uint64_t done) {
    // 10 MiB is past the 9 MiB of media/a.bin, so that file is already in place. The folder put
    // there has something in it, so neither a plain remove nor a rename can clear it away.
    if (done < 10 * kMiB) return true;
    std::error_code ec;
    fs::remove(assets_ / "media" / "a.bin", ec);
    fs::create_directories(assets_ / "media" / "a.bin" / "in the way");
    return false;
  });
  EXPECT_EQ(p.state, launcher::kExtractionCancelled);
  // With one old file lost, the folder is no longer a complete installation. Taking away the
  // executable keeps FindGameDataRoot from reporting it as one.
  EXPECT_FALSE(fs::exists(assets_ / "default.xex"));
  EXPECT_TRUE(launcher::FindGameDataRoot(dir_).empty());
  EXPECT_EQ(ReadAll(assets_ / "readme.txt"), "old readme") << "what could be restored is";
}

TEST_F(ExtractionTest, TemporaryNamesNeverMeetRealNames) {
  // "x.part" lies first in the image, so it is complete before "x" is
  // written through a temporary name; the same for the set-aside names.
  const std::vector<DiscNode> disc = {File("x.part", "real part file", 0),
                                      File("x", "x itself", 1),
                                      File("X.PART.part", "another", 2),
                                      File("y.old", "real old", 3),
                                      File("y", "y itself", 4),
                                      File("default.xex", "exe", 5)};
  WriteFile(assets_ / "y", "previous y");
  const launcher::ExtractionProgress p = Extract("parts.iso", List(disc, "parts.iso"));
  EXPECT_EQ(p.state, launcher::kExtractionDone) << p.message;
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"x.part", "real part file"},
                                                        {"x", "x itself"},
                                                        {"X.PART.part", "another"},
                                                        {"y.old", "real old"},
                                                        {"y", "y itself"},
                                                        {"default.xex", "exe"}}));
}

TEST_F(ExtractionTest, FailuresBeforeWritingLeaveNothing) {
  launcher::DiscListing huge;
  huge.files = {{"default.xex", 0, 1}};
  // The only file claims 1 byte while the total claims 2^60, so the space check must go by
  // total_bytes.
  huge.total_bytes = uint64_t{1} << 60;
  WriteFile(dir_ / "tiny.iso", "x");
  launcher::ExtractionProgress p = Extract("tiny.iso", huge);
  EXPECT_EQ(p.state, launcher::kExtractionFailed);
  EXPECT_EQ(p.failed_path, assets_.string());
  // 2^60 bytes divided by 2^30 give 1073741824 GB. The .1 shows that some space is asked for on
  // top of the files, which is why space_needed is above 2^60.
  EXPECT_NE(p.message.find("Not enough free space: 1073741824.1 GB needed, "), std::string::npos)
      << p.message;
  // The sizes themselves, for the page to word in its language.
  EXPECT_GT(p.space_needed, uint64_t{1} << 60);
  EXPECT_GT(p.space_free, 0u);
  EXPECT_LT(p.space_free, p.space_needed);
  EXPECT_FALSE(fs::exists(assets_));

  p = Extract("missing.iso", List(OldDisc(), "old.iso"));
  EXPECT_EQ(p.state, launcher::kExtractionFailed);
  EXPECT_EQ(p.failed_path, (dir_ / "missing.iso").string());
  EXPECT_EQ(p.message, "No such file or directory");
  EXPECT_FALSE(fs::exists(assets_));
}

TEST_F(ExtractionTest, ImageCutShortAfterTheCheckFailsAndCleansUp) {
  const launcher::DiscListing listing = List(NewDisc(), "new.iso");
  // The cut comes after the listing was made, so the size checks of OpenDiscImage have passed and
  // the copy itself has to notice.
  fs::resize_file(dir_ / "new.iso", listing.files.back().offset + 100);
  const launcher::ExtractionProgress p = Extract("new.iso", listing);
  EXPECT_EQ(p.state, launcher::kExtractionFailed);
  EXPECT_EQ(p.failed_path, (dir_ / "new.iso").string());
  EXPECT_EQ(p.message, "No data available");
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{}));
}

// Files that start on a page of the image and files that start between
// pages (disc files start on 2 KiB sectors), larger than one copy step.
std::vector<DiscNode> MixedAlignmentDisc() {
  // a.bin and b.bin take 4609 sectors each, an odd number, so a file right behind one of them
  // moves from a page start to the middle of a page or back. c.bin ends 100 bytes into a sector.
  return {File("default.xex", "exe"), Directory("media", {GeneratedFile("a.bin", 9 * kMiB + 2048),
                                                          GeneratedFile("b.bin", 9 * kMiB + 2048),
                                                          GeneratedFile("c.bin", 3 * kMiB + 100),
                                                          GeneratedFile("d.bin", 300 * 1024)})};
}

// Pages are 4096 bytes and sectors 2048, so a file starts on a page or exactly halfway: sector 34
// is at 69632 = 17 x 4096, sector 35 in between.
bool StartsOnAPage(const launcher::DiscFile& file) {
  return file.offset % 4096 == 0;
}

TEST_F(ExtractionTest, CopiesFilesOnAndBetweenPagesOfTheImageExactly) {
  const launcher::DiscListing listing = List(MixedAlignmentDisc(), "mixed.iso");
  std::map<std::string, std::string> expected = {{"default.xex", "exe"}, {"media", "/"}};
  int on_page = 0, between = 0;
  for (const launcher::DiscFile& f : listing.files) {
    if (f.path == "default.xex") continue;
    (StartsOnAPage(f) ? on_page : between) += 1;
    expected[f.path] = Content(launcher::fixtures::PatternBytes(f.offset, f.size));
  }
  // Without files of both kinds one way of copying would go untested and the test would still
  // pass.
  ASSERT_GT(on_page, 0);
  ASSERT_GT(between, 0);
  const launcher::ExtractionProgress p = Extract("mixed.iso", listing);
  EXPECT_EQ(p.state, launcher::kExtractionDone) << p.failed_path << ": " << p.message;
  EXPECT_EQ(p.bytes_done, listing.total_bytes);
  EXPECT_EQ(Tree(), expected);
}

TEST_F(ExtractionTest, ImageCutInsideAFileFailsWhereverTheFileStarts) {
  for (const bool on_page : {true, false}) {
    SCOPED_TRACE(on_page ? "file on a page" : "file between pages");
    // The image is written anew in each round, as the round before cut it short.
    const launcher::DiscListing listing = List(MixedAlignmentDisc(), "cut.iso");
    const launcher::DiscFile* cut = nullptr;
    for (const launcher::DiscFile& f : listing.files) {
      if (f.size > kMiB && StartsOnAPage(f) == on_page) cut = &f;
    }
    ASSERT_NE(cut, nullptr);
    // 1 MiB + 100 bytes is no multiple of a sector or a page, so the data stops in the middle of
    // both.
    fs::resize_file(dir_ / "cut.iso", cut->offset + kMiB + 100);
    const launcher::ExtractionProgress p = Extract("cut.iso", listing);
    EXPECT_EQ(p.state, launcher::kExtractionFailed);
    EXPECT_EQ(p.failed_path, (dir_ / "cut.iso").string());
    EXPECT_EQ(p.message, "No data available");
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{}));
  }
}

TEST_F(ExtractionTest, StartCancelsTheRunningExtractionFirst) {
  const launcher::DiscListing old_listing = List(OldDisc(), "old.iso");
  const launcher::DiscListing new_listing = List(NewDisc(), "new.iso");
  launcher::Extraction extraction;
  extraction.Start(dir_ / "new.iso", new_listing, assets_);
  // The first run has to be stopped and undone before the second writes to the same folder.
  // media/b.bin is on the new disc only, so finding it later would mean that the first run left
  // something behind.
  extraction.Start(dir_ / "old.iso", old_listing, assets_);
  const launcher::ExtractionProgress p = WaitForEnd(extraction);
  EXPECT_EQ(p.state, launcher::kExtractionDone);
  EXPECT_EQ(p.bytes_total, old_listing.total_bytes);
  EXPECT_EQ(ReadAll(assets_ / "default.xex"), "old executable");
  EXPECT_FALSE(fs::exists(assets_ / "media" / "b.bin"));
}

TEST(ExtractionErrorText, SystemTextOrNumber) {
  // The function is given errno values here. A number without a system text is printed as
  // unsigned, so 0xFFFFFFFF becomes 4294967295 and not -1.
  EXPECT_EQ(launcher::Win32ErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(launcher::Win32ErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(launcher::Win32ErrorText(99999), "Error 99999");
  EXPECT_EQ(launcher::Win32ErrorText(0xFFFFFFFF), "Error 4294967295");
}

}  // namespace
