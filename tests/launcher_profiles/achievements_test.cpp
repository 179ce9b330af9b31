/*
 * Writes small achievement lists, unlock files, pictures and package files into a temporary folder
 * tree and checks what the launcher reads back from them. The fixture builds that tree and points
 * the home, config and store variables into it before each test body runs, so the lookups that
 * follow those variables stay inside it. A test then writes its files, calls a reader and compares
 * the result, often rewriting or removing a file to reach the next fallback. The pictures differ
 * in their red value, which tells which file a result came from. The date test uses no files, and
 * the last test starts a small script in place of the game.
 */
#include "launcher/profiles/achievements.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "launcher/log.h"
#include "platform/byte_order.h"
#include "platform/crc32.h"
#include "platform/environment.h"
#include "platform/image.h"
#include "platform/process.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;
using launcher::kGameTitleId;

// Makes the missing parent folders and replaces a file that is already there, which the tests use
// to change a list halfway. Binary mode keeps line ends and picture bytes as given.
void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The view carries its length, so zero bytes inside a picture do not end the text early.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  WriteText(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Only the POSIX-only test below reads a whole file.
[[maybe_unused]] std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A w x h PNG of one colour, padded with a private chunk to `size` bytes
// when a size is given.
std::vector<uint8_t> Png(uint32_t w, uint32_t h, uint8_t red, size_t size = 0) {
  platform::RgbaPixels image;
  image.width = w;
  image.height = h;
  for (uint32_t i = 0; i < w * h; ++i)
    image.pixels.insert(image.pixels.end(), {red, 2, 3, 255});
  std::vector<uint8_t> png = platform::EncodePngRgba(image);
  if (size != 0) {
    // `size` must be at least the plain PNG's size plus 12, or this unsigned subtraction wraps
    // round. A plain PNG of 80 bytes padded to 300 would get 208 bytes of padding.
    const size_t pad = size - png.size() - 12;  // length, type and CRC of the chunk
    std::vector<uint8_t> chunk(12 + pad, 0);
    platform::StoreBE<uint32_t>(chunk.data(), static_cast<uint32_t>(pad));
    // The lower-case first letter marks the chunk as one a decoder may skip, so the padding
    // changes the file's size and not its picture.
    std::memcpy(chunk.data() + 4, "prVt", 4);
    // A PNG chunk's CRC covers its type and data but not its length field: 4 + pad bytes from
    // offset 4. It is stored right after them, at 8 + pad.
    const uint32_t crc = platform::Crc32({chunk.data() + 4, 4 + pad});
    platform::StoreBE<uint32_t>(chunk.data() + 8 + pad, crc);
    png.insert(png.end() - 12, chunk.begin(), chunk.end());  // before IEND
  }
  return png;
}

// Gives each test a folder tree of its own, named after the process and the test, so that runs
// side by side do not share files.
class Achievements : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() /
            ("corvane-achievements-" + std::to_string(platform::CurrentProcessId()) + "-" +
             info->name());
    // An earlier run that was cut short may have left a folder of the same name.
    fs::remove_all(base_);
    programs_ = base_ / "programs";
    folder_ = programs_ / "userdata" / "achievements";
    fs::create_directories(folder_);
    // These stay set after the test; the next SetUp points them at its own tree.
    platform::SetEnvironmentValue("HOME", (base_ / "home").string().c_str());
    platform::SetEnvironmentValue("XDG_CONFIG_HOME", (base_ / "config").string().c_str());
    platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", (base_ / "store").string().c_str());
  }
  void TearDown() override { fs::remove_all(base_); }

  // `head` goes before the first [[achievements]] line, because in TOML a key after that line
  // would belong to the achievement and not to the file.
  void WriteList(std::string_view achievements, std::string_view head = "") {
    WriteText(folder_ / "3C710D2E.info.toml", std::string(head) + "\n" + std::string(achievements));
  }
  std::optional<launcher::AchievementList> Read(int32_t language,
                                                const fs::path& unlocks = {}) const {
    return launcher::ReadAchievementFiles(folder_, kGameTitleId, unlocks, language);
  }

  fs::path base_, programs_, folder_;
};

TEST_F(Achievements, TextsComeInTheWantedLanguageWithItsFallbacks) {
  WriteList(
      "[[achievements]]\nid = 1\nlabel = { en = \"A\", de = \"B\" }\n"
      "[[achievements]]\nid = 2\nlabel = { fr = \"C\", es = \"D\" }\n"
      "[[achievements]]\nid = 3\nlabel = \"not a table\"\n"
      "[[achievements]]\nid = 4\nlabel = { de = 5 }\n");
  // The order checked is the wanted language, the list's default_language, English, then another
  // text that is there. Language 2 has no text here, so id 1 gives "A", or "B" when the default is
  // "de". Id 2 has neither German nor English and gives its Spanish "D", although French is
  // written first; language 4 finds the French "C". A label that is no table, or whose text is a
  // number, comes out empty.
  struct Case {
    const char* head;
    int32_t language;
    const char* labels[4];
  } const cases[] = {
      {"", 3, {"B", "D", "", ""}},
      {"", 2, {"A", "D", "", ""}},
      {"default_language = \"de\"", 2, {"B", "D", "", ""}},
      {"default_language = 7", 2, {"A", "D", "", ""}},
      {"", 13, {"A", "D", "", ""}},
      {"", -1, {"A", "D", "", ""}},
      {"", 4, {"A", "C", "", ""}},
  };
  for (const Case& c : cases) {
    // The list is written anew for each case because the default language is part of the file.
    WriteList(
        "[[achievements]]\nid = 1\nlabel = { en = \"A\", de = \"B\" }\n"
        "[[achievements]]\nid = 2\nlabel = { fr = \"C\", es = \"D\" }\n"
        "[[achievements]]\nid = 3\nlabel = \"not a table\"\n"
        "[[achievements]]\nid = 4\nlabel = { de = 5 }\n",
        c.head);
    const auto list = Read(c.language);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->achievements.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(list->achievements[i].label, c.labels[i])
          << c.head << " / " << c.language << " / " << i;
    }
  }
  EXPECT_EQ(launcher::LanguageCode(8), "zh-Hant");
  EXPECT_EQ(launcher::LanguageCode(12), "ru");
}

TEST_F(Achievements, UnlocksAndScoresFollowTheUnlockFile) {
  // The scores come as a whole number, a float and a boolean: 20.0 is read as 20 and true as 1.
  WriteList(
      "[[achievements]]\nid = 12\ngamerscore = 10\nflags = 8\n"
      "description = { en = \"done\" }\nunachieved_description = { en = \"todo\" }\n"
      "[[achievements]]\nid = 13\ngamerscore = 20.0\n"
      "[[achievements]]\nid = 14\ngamerscore = 30\n"
      "[[achievements]]\nid = 15\ngamerscore = true\n"
      "\"not a table\" = 1\n");
  const fs::path unlocks = base_ / "unlocks.toml";
  // Unlocks are found by the id written as text. The four entries are a time of zero, a key with a
  // leading zero, a normal time and a value that is not a table.
  WriteText(unlocks,
            "[unlocked.12]\nfiletime = 0\n[unlocked.013]\nfiletime = 5\n"
            "[unlocked.14]\nfiletime = 133000000000000000\n[unlocked]\n\"15\" = 1\n");
  const auto list = Read(1, unlocks);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->achievements.size(), 4u);
  const auto& a = list->achievements;
  // Zero means locked in the result, so an unlock whose file time is 0 is given as 1 to stay apart
  // from it.
  EXPECT_EQ(a[0].unlocked, 1);  // unlocked at an unknown time
  EXPECT_EQ(a[0].flags, 8u);
  EXPECT_EQ(a[0].description, "done");
  EXPECT_EQ(a[0].unachieved_description, "todo");
  EXPECT_EQ(a[1].unlocked, 0);  // "013" is not the text of 13
  EXPECT_EQ(a[1].gamerscore, 20u);
  EXPECT_EQ(a[2].unlocked, 133000000000000000);
  EXPECT_EQ(a[3].unlocked, 0);  // not a table
  EXPECT_EQ(a[3].gamerscore, 1u);
  // Ids 12 and 14 are unlocked: 10 + 30 = 40. The total adds the locked 20 and 1, which makes 61.
  EXPECT_EQ(list->unlocked_count, 2u);
  EXPECT_EQ(list->unlocked_score, 40u);
  EXPECT_EQ(list->total_score, 61u);
  // The 1 that stands for an unknown time must not be shown as a date in 1601.
  EXPECT_EQ(launcher::FormatDate(static_cast<uint64_t>(a[0].unlocked), 1), "");

  // Without an unlock file everything is locked; without a list, nothing.
  EXPECT_EQ(Read(1, base_ / "missing.toml")->unlocked_count, 0u);
  // A value that is not an array gives no list at all, while an empty array gives a list without
  // entries.
  WriteText(folder_ / "3C710D2E.info.toml", "achievements = 3\n");
  EXPECT_FALSE(Read(1));
  WriteText(folder_ / "3C710D2E.info.toml", "achievements = []\n");
  ASSERT_TRUE(Read(1));
  EXPECT_TRUE(Read(1)->achievements.empty());
  fs::remove(folder_ / "3C710D2E.info.toml");
  EXPECT_FALSE(Read(1));
}

TEST_F(Achievements, IconsLoadOnlyFromInsideTheListsFolder) {
  // Both outside.png files exist and are the same picture as ok.png, so only their place can be
  // the reason they are refused.
  WriteBytes(folder_ / "3C710D2E" / "ok.png", Png(4, 2, 9));
  WriteBytes(folder_ / "3C710D2E" / "1024.png", Png(1024, 1024, 9));
  WriteBytes(folder_ / "3C710D2E" / "2048.png", Png(2048, 2048, 9));
  WriteBytes(programs_ / "userdata" / "outside.png", Png(4, 2, 9));
  WriteBytes(base_ / "outside.png", Png(4, 2, 9));
  // A path may contain ".." as long as it ends up inside the folder. "../outside.png" leads to
  // userdata and "../../../outside.png" to the base folder, and both are refused, as is the
  // absolute path. A side of 1024 pixels is accepted, one of 2048 is not.
  struct Case {
    std::string icon;
    uint32_t width;  // 0: no icon
  } const cases[] = {
      {"3C710D2E/ok.png", 4},
      {"3C710D2E/../3C710D2E/ok.png", 4},
      {"3C710D2E/1024.png", 1024},
      {"3C710D2E/2048.png", 0},
      {"../outside.png", 0},
      {"../../../outside.png", 0},
      {(base_ / "outside.png").string(), 0},
      {"3C710D2E/missing.png", 0},
      {".", 0},
      {"", 0},
  };
  std::string text;
  for (const Case& c : cases) {
    // The absolute path can hold backslashes on Windows, so the icon text is written as an escaped
    // TOML string.
    text += "[[achievements]]\nicon = " + launcher::AppendTomlString(c.icon) + "\n";
  }
  WriteList(text);
  const auto list = Read(1);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->achievements.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const launcher::Achievement& a = list->achievements[i];
    EXPECT_EQ(a.icon_width, cases[i].width) << cases[i].icon;
    // Four bytes a pixel: the 4 x 2 icon has 32 bytes, and an entry without an icon has none.
    EXPECT_EQ(a.icon_pixels.size(), size_t{a.icon_width} * a.icon_height * 4) << cases[i].icon;
  }
  EXPECT_EQ(list->achievements[0].icon_height, 2u);
  EXPECT_EQ(list->achievements[0].icon_pixels[0], 9);
}

// Left out on Windows: there the Documents folder is the user's known folder,
// which no environment variable moves, and the test would write into it.
#ifndef _WIN32
TEST_F(Achievements, TheListFolderFallsBackToDocuments) {
  // The folder beside the programs wins whenever it holds the list. Documents is used only while
  // it alone has one, and with no list in either place the answer is the programs' folder.
  const fs::path documents = base_ / "home" / "Documents" / "tamba" / "achievements";
  EXPECT_EQ(launcher::AchievementsFolder(programs_), folder_);
  WriteText(documents / "3C710D2E.info.toml", "achievements = []\n");
  EXPECT_EQ(launcher::AchievementsFolder(programs_), documents);
  WriteText(folder_ / "3C710D2E.info.toml", "achievements = []\n");
  EXPECT_EQ(launcher::AchievementsFolder(programs_), folder_);
}
#endif

// The unlocks shown are where the game keeps them: its profile's once the
// installation uses one, else the installation's own.
TEST_F(Achievements, UnlocksComeFromTheInstallationsProfile) {
  WriteList("[[achievements]]\nid = 1\n[[achievements]]\nid = 2\n");
  // The installation's own unlocks lie beside the list, under the same id but without ".info".
  WriteText(folder_ / "3C710D2E.toml", "[unlocked.1]\nfiletime = 7\n");
  auto list = launcher::ReadAchievements(programs_, 1);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->achievements[0].unlocked, 7);
  EXPECT_EQ(list->achievements[1].unlocked, 0);

  const fs::path profile = base_ / "store" / "profiles" / "0123456789ABCDEF";
  WriteText(profile / "profile.toml", "name = \"Ada\"\n");
  WriteText(profile / "achievements" / "3C710D2E.toml", "[unlocked.2]\nfiletime = 9\n");
  // The installation still holds an unlock file of its own: not migrated.
  list = launcher::ReadAchievements(programs_, 1);
  EXPECT_EQ(list->achievements[0].unlocked, 7);
  // This file naming the profile is what switches the source. The two unlock files are not merged:
  // achievement 1, unlocked at 7 in the installation, is now locked, and 2 has the profile's 9.
  WriteText(programs_ / "userdata" / "profile_migration.toml", "profile = \"0123456789ABCDEF\"\n");
  list = launcher::ReadAchievements(programs_, 1);
  EXPECT_EQ(list->achievements[0].unlocked, 0);
  EXPECT_EQ(list->achievements[1].unlocked, 9);
}

// A package file with the two thumbnails of its header.
std::vector<uint8_t> Package(const std::vector<uint8_t>& title, uint32_t title_size,
                             const std::vector<uint8_t>& package) {
  // The sizes are big-endian at 0x1712 and 0x1716, the pictures at 0x171A and 0x571A. Each picture
  // has 0x4000 = 16384 bytes of room, and the second ends at 0x971A. `title_size` is separate from
  // the vector so that a case can state a size that does not match the picture.
  std::vector<uint8_t> file(0x971A + 100, 0);
  std::memcpy(file.data(), "CON ", 4);
  platform::StoreBE<uint32_t>(file.data() + 0x1712, static_cast<uint32_t>(package.size()));
  std::copy(package.begin(), package.end(), file.begin() + 0x171A);
  platform::StoreBE<uint32_t>(file.data() + 0x1716, title_size);
  std::copy(title.begin(), title.end(), file.begin() + 0x571A);
  return file;
}

TEST_F(Achievements, TheTitleImageIsThePackageThumbnailAtEachSizeBoundary) {
  // The assets folder counts as the game's files only while default.xex is in it; its removal
  // further down brings back title.png.
  WriteText(programs_ / "assets" / "default.xex", "xex");
  WriteBytes(folder_ / "3C710D2E" / "title.png", Png(3, 3, 77));
  const std::vector<uint8_t> package_thumb = Png(2, 2, 55, 300);
  const std::vector<uint8_t> largest = Png(5, 5, 11, 16384);
  ASSERT_EQ(largest.size(), 16384u);
  const std::vector<uint8_t> tiny = Png(1, 1, 11);
  // Twenty bytes keep the 8-byte PNG signature but cut the header chunk short, so the thumbnail
  // looks like a PNG and cannot be decoded.
  const std::vector<uint8_t> cut(tiny.begin(), tiny.begin() + 20);
  // A title thumbnail is taken from above 8 up to 16384 bytes and only with a PNG signature;
  // otherwise the package thumbnail is. Once a thumbnail is chosen, failing to decode it gives no
  // picture, not title.png. That file is used when nxeart is too short or does not start as a
  // package.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int red;  // the picture's colour; -1: none
  } const cases[] = {
      {"title thumbnail of 16384 bytes", Package(largest, 16384, package_thumb), 11},
      {"title size 8: the package thumbnail", Package(tiny, 8, package_thumb), 55},
      {"title size 16385: the package thumbnail", Package(largest, 16385, package_thumb), 55},
      {"no PNG signature: the package thumbnail",
       Package(std::vector<uint8_t>(100, 1), 100, package_thumb), 55},
      {"a thumbnail that does not decode stays", Package(cut, 20, {}), -1},
      {"not a package: title.png", std::vector<uint8_t>(0x971A + 10, 'x'), 77},
      {"a short file: title.png", std::vector<uint8_t>{'C', 'O', 'N', ' '}, 77},
  };
  for (const Case& c : cases) {
    WriteBytes(programs_ / "assets" / "nxeart", c.file);
    const auto image = launcher::ReadTitleImage(programs_);
    ASSERT_EQ(image.has_value(), c.red >= 0) << c.what;
    if (image) {
      EXPECT_EQ(image->image.pixels[0], c.red) << c.what;
      // `bytes` is the picture still encoded, and must decode to the same pixels as the ready
      // image.
      EXPECT_EQ(launcher::DecodeImage(image->bytes)->pixels, image->image.pixels) << c.what;
    }
  }
  // The game's files named on the command line.
  WriteBytes(base_ / "elsewhere" / "nxeart", Package(largest, 16384, package_thumb));
  EXPECT_EQ(launcher::ReadTitleImage(programs_, base_ / "elsewhere")->image.pixels[0], 11);
  // Without the game's files, title.png.
  fs::remove(programs_ / "assets" / "default.xex");
  EXPECT_EQ(launcher::ReadTitleImage(programs_)->image.pixels[0], 77);
  fs::remove(folder_ / "3C710D2E" / "title.png");
  EXPECT_FALSE(launcher::ReadTitleImage(programs_));
}

TEST(FormatDate, FollowsTheLanguage) {
  platform::SetEnvironmentValue("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  ::tzset();
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 0;
  t.tm_min = 30;  // 23:30 UTC the day before: the local date counts
  // Leaves it to mktime to work out from the zone's rule whether summer time applies.
  t.tm_isdst = -1;
  // File times count 100 ns units from 1601: seconds times 10,000,000, plus the units between 1601
  // and 1970.
  const uint64_t filetime =
      static_cast<uint64_t>(std::mktime(&t)) * 10000000u + 116444736000000000u;
  // Language 1 puts the month first, 3 uses dots, and the others here, even -7, put the day first
  // with slashes. Times before 1970 give no text; the first unit of 1970 does.
  struct Case {
    uint64_t filetime;
    int32_t language;
    const char* text;
  } const cases[] = {
      {filetime, 1, "03/05/2024"},
      {filetime, 3, "05.03.2024"},
      {filetime, 4, "05/03/2024"},
      {filetime, 0, "05/03/2024"},
      {filetime, -7, "05/03/2024"},
      {0, 1, ""},
      {1, 3, ""},
      {116444736000000000u - 1, 1, ""},
      {116444736000000000u, 3, "01.01.1970"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::FormatDate(c.filetime, c.language), c.text)
        << c.filetime << " " << c.language;
  }
}

// The stand-in game program is a shell script: left out on Windows.
#ifndef _WIN32
TEST_F(Achievements, TheGameIsRunToWriteItsList) {
  // The log has to be started before the runs, since their lines are read back from it at the end.
  launcher::StartLauncherLog(programs_);
  // A stand-in game program that notes how it was started.
  WriteText(programs_ / "corvane", "#!/bin/sh\npwd > started.txt\necho \"$@\" >> started.txt\n");
  ::chmod((programs_ / "corvane").c_str(), 0755);
  // The script's output is read straight after this call, so the call must not return before the
  // program has finished.
  EXPECT_TRUE(launcher::WriteAchievementsListByGame(programs_));
  // The game must run in the programs folder with this single argument. The folder is compared
  // with its symbolic links resolved.
  EXPECT_EQ(ReadAll(programs_ / "started.txt"),
            fs::canonical(programs_).string() + "\n--achievements_cache_only=true\n");

  fs::remove(programs_ / "corvane");
  // With the program gone the start fails with error 2, no such file, and the log then holds the
  // lines of both runs.
  EXPECT_FALSE(launcher::WriteAchievementsListByGame(programs_));
  const std::string log = ReadAll(programs_ / "logs" / "launcher_001.log");
  EXPECT_NE(log.find("] achievements: the game writes their list (process "), std::string::npos);
  EXPECT_NE(log.find("] achievements: the list written\n"), std::string::npos);
  EXPECT_NE(log.find("] achievements: the game could not be started to write their list (2)\n"),
            std::string::npos)
      << log;
}
#endif

}  // namespace
