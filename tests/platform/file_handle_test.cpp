// Open files, heap blocks, environment variables, calendar times and numbers
// in the "C" locale, as both backends offer them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/c_numbers.h"
#include "platform/environment.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/memory_blocks.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The process id and test name in its path keep test
// processes that run at the same time out of each other's files.
class OpenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane_file_handle_" + std::to_string(platform::CurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before TearDown can leave a folder behind under a reused process id,
    // so it is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // With the error code overload a failed removal does not throw, so cleaning up cannot fail a
    // test.
    fs::remove_all(dir_, ec);
  }
  static std::string Contents(const fs::path& path) {
    // Binary mode keeps Windows from translating line ends, so comparisons see the bytes on disk.
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file when
    // Write returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(OpenFiles, PositionedWritesAndReadsMeetInTheSizedFile) {
  const fs::path path = dir_ / "image.bin";
  platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kCreate);
  ASSERT_TRUE(file.IsOpen());
  // Sizing the file first makes bytes 0 to 3 exist as zeros, although only 4 to 7 are written.
  ASSERT_TRUE(platform::SetFileSize(file, 8));
  ASSERT_TRUE(platform::WriteAllAt(file, "abcd", 4, 4));
  ASSERT_TRUE(platform::FlushToDisk(file));
  ASSERT_TRUE(file.Close());
  // The explicit length is needed: without it the string would end at the first zero byte.
  EXPECT_EQ(Contents(path), std::string("\0\0\0\0abcd", 8));

  const platform::File reader = platform::OpenFileHandle(path, platform::FileOpen::kRead);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_EQ(platform::KindOf(reader), platform::FileKind::kRegular);
  char got[4] = {};
  // Four bytes from offset 2 span the border: two zeros, then "ab".
  EXPECT_EQ(platform::ReadSomeAt(reader, got, 4, 2), 4);
  EXPECT_EQ(std::string(got, 4), std::string("\0\0ab", 4));
  // Offset 8 equals the file's size; reading there gives 0 bytes, not an error.
  EXPECT_EQ(platform::ReadSomeAt(reader, got, 4, 8), 0);  // at the end
  EXPECT_EQ(platform::SeekToEnd(reader), 8u);
}

TEST_F(OpenFiles, EachWayOfOpeningKeepsOrReplacesWhatIsThere) {
  const fs::path path = dir_ / "taken.txt";
  Write(path, "old text");
  // kWrite keeps the bytes it does not write over; kCreate empties the file.
  {
    const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kWrite);
    ASSERT_TRUE(file.IsOpen());
    // Three bytes go over "old", and the remaining " text" must survive.
    ASSERT_TRUE(platform::WriteAll(file, "new", 3));
  }
  EXPECT_EQ(Contents(path), "new text");
  {
    const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kCreate);
    ASSERT_TRUE(file.IsOpen());
  }
  EXPECT_EQ(Contents(path), "");

  // Cleared before each call, so that a value left by an earlier failure cannot satisfy the check.
  errno = 0;
  EXPECT_FALSE(platform::OpenFileHandle(path, platform::FileOpen::kCreateNew).IsOpen());
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_FALSE(platform::OpenFileHandle(dir_ / "missing", platform::FileOpen::kRead).IsOpen());
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(OpenFiles, AStreamMadeOfAFileWritesLineEndsAsTheyAre) {
  const fs::path path = dir_ / "log.txt";
  platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kCreateNew);
  ASSERT_TRUE(file.IsOpen());
  std::FILE* stream = platform::StreamOf(std::move(file), "wb");
  ASSERT_NE(stream, nullptr);
  // Looks at the moved-from object on purpose: StreamOf takes the handle over, and from here
  // fclose ends its use.
  EXPECT_FALSE(file.IsOpen());
  std::fputs("one\ntwo\n", stream);
  // Closing flushes the stream's buffer; before that the text may not be in the file yet.
  std::fclose(stream);
  EXPECT_EQ(Contents(path), "one\ntwo\n");
  const std::span<const uint8_t> mapped = platform::MapFileForRun(path);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size()), "one\ntwo\n");
  EXPECT_TRUE(platform::MapFileForRun(dir_ / "missing").empty());
}

#ifndef _WIN32
TEST_F(OpenFiles, NoFollowRefusesALinkAndLeavesItsTarget) {
  Write(dir_ / "target", "kept");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  errno = 0;
  EXPECT_FALSE(
      platform::OpenFileHandle(dir_ / "link", platform::FileOpen::kCreateNoFollow).IsOpen());
  // The link itself must be refused. Following it would open the target, and creating there could
  // empty it.
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(Contents(dir_ / "target"), "kept");
}
#endif

TEST_F(OpenFiles, RenameWithoutReplacingLeavesATakenName) {
  Write(dir_ / "a", "first");
  Write(dir_ / "b", "second");
  // The error number is the return value, with 0 for success, so errno is not consulted here.
  EXPECT_EQ(platform::RenameWithoutReplacing(dir_ / "a", dir_ / "b"), EEXIST);
  EXPECT_EQ(Contents(dir_ / "a"), "first");
  EXPECT_EQ(Contents(dir_ / "b"), "second");
  EXPECT_EQ(platform::RenameWithoutReplacing(dir_ / "a", dir_ / "c"), 0);
  EXPECT_EQ(Contents(dir_ / "c"), "first");
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(OpenFiles, StampGivesSizeAndWriteTimeInTicksSince1601) {
  const fs::path path = dir_ / "stamped";
  Write(path, "12345");
  // 2000-01-01 00:00:00 UTC: 946684800 s after 1970, and 11644473600 s lie
  // between 1601 and 1970.
  const auto moment = std::chrono::sys_seconds(std::chrono::seconds(946684800));
  // The epoch of file_clock differs between standard libraries, so the moment is converted and not
  // built from a raw count.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(moment));
  platform::FileStamp stamp;
  ASSERT_TRUE(platform::ReadFileStamp(path, stamp));
  EXPECT_EQ(stamp.size, 5u);
  // 946684800 + 11644473600 = 12591158400 s, times 10000000 ticks of 100 ns each.
  EXPECT_EQ(stamp.write_ticks, int64_t{125911584000000000});
  EXPECT_FALSE(platform::ReadFileStamp(dir_ / "missing", stamp));
}

TEST(MemoryBlocks, AlignedBlocksStartOnTheirAlignment) {
  // Every alignment but the first two exceeds the 100 bytes asked for, so size and alignment need
  // not be multiples of each other.
  for (const size_t alignment : {size_t{8}, size_t{64}, size_t{4096}, size_t{1} << 16}) {
    void* block = platform::AllocateAligned(alignment, 100);
    ASSERT_NE(block, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
    EXPECT_GE(platform::AlignedBlockSize(block), 100u) << alignment;
    platform::FreeAligned(block);
  }
}

TEST(Environment, SetValuesAreSeenAndRemovedOnesGone) {
  const std::string name = "CORVANE_ENV_TEST_" + std::to_string(platform::CurrentProcessId());
  ASSERT_TRUE(platform::SetEnvironmentValue(name.c_str(), "first"));
  // A second set must replace the first value, here with a longer one.
  ASSERT_TRUE(platform::SetEnvironmentValue(name.c_str(), "second value"));
  ASSERT_NE(std::getenv(name.c_str()), nullptr);
  EXPECT_STREQ(std::getenv(name.c_str()), "second value");
  ASSERT_TRUE(platform::UnsetEnvironmentValue(name.c_str()));
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
  // "=" separates name from value in an environment entry, so a name that holds one must be
  // refused.
  EXPECT_FALSE(platform::SetEnvironmentValue("A=B", "x"));
}

TEST(Calendar, UtcDatesGiveTheirSecondsSince1970) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::time_t expected;
  };
  // Worked by hand: 10957 days from 1970 to 2000; 2024-02-29 is day 19782.
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {2000, 1, 1, 0, 0, 0, 946684800},
      {2024, 2, 29, 12, 30, 15, 19782LL * 86400 + 12 * 3600 + 30 * 60 + 15},
  };
  for (const Case& c : cases) {
    std::tm utc{};
    // tm counts years from 1900 and months from 0, so February 2024 becomes 124 and 1.
    utc.tm_year = c.year - 1900;
    utc.tm_mon = c.month - 1;
    utc.tm_mday = c.day;
    utc.tm_hour = c.hour;
    utc.tm_min = c.minute;
    utc.tm_sec = c.second;
    // Starts at -1 because the first case expects 0: a call that stored nothing would otherwise
    // pass.
    std::time_t got = -1;
    ASSERT_TRUE(platform::TimeOfUtc(utc, got)) << c.year;
    EXPECT_EQ(got, c.expected) << c.year;
  }
}

TEST(CNumbers, ReadAPointAsTheDecimalSeparator) {
  char* end = nullptr;
  const char text[] = "2.25 rest";
  EXPECT_DOUBLE_EQ(platform::StrtodC(text, &end), 2.25);
  // The parse stops at the space, index 4, right after "2.25".
  EXPECT_EQ(end, text + 4);
  // The magnitude, 2^63, does not fit in a positive int64_t, so reading the digits first and
  // negating afterwards would overflow.
  EXPECT_EQ(platform::StrtollC("-9223372036854775808", &end, 10), INT64_MIN);
}

TEST(PathText, Utf8NamesComeBackAsTheyWent) {
  // A hex escape runs on as long as hex digits follow. The "n" after \xA4 ends it; a letter from a
  // to f there would be swallowed.
  const std::string name = "Spielst\xC3\xA4nde/\xE6\x97\xA5\xE6\x9C\xAC";  // "Spielstände/日本"
  EXPECT_EQ(platform::Utf8OfPath(platform::PathOfUtf8(name)), name);
  // Splitting at the slash must leave the multibyte name whole.
  EXPECT_EQ(platform::PathOfUtf8(name).filename(),
            platform::PathOfUtf8("\xE6\x97\xA5\xE6\x9C\xAC"));
}

}  // namespace
