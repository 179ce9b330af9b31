#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <ctime>
#include <string>

#include "profile_store/store_files.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using namespace std::string_literals;

std::string Repeat(std::string_view piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += piece;
  return s;
}

class HostileStore : public StoreTest {};

// Store files that cannot be read: each is left out, listed with why, and
// stays exactly as it was through a load and the writes that follow.
TEST_F(HostileStore, UnreadableFilesAreReportedAndNeverWrittenOver) {
  struct Case {
    const char* name;
    std::string profile;  // profile.toml; empty: made by `make`
    std::string reason;   // found in the listed message
  };
  const Case cases[] = {
      {"50,000 levels of dotted key", "name = \"x\"\n" + Repeat("a.", 50000) + "a = 1\n",
       "profile.toml:2: nested deeper than 64 levels"},
      {"50,000 levels of header", "[" + Repeat("a.", 50000) + "a]\n",
       "profile.toml:1: nested deeper than 64 levels"},
      {"duplicate key", "name = \"a\"\nname = \"b\"\n", "profile.toml:2:"},
      {"invalid UTF-8", "name = \"\xFF\"\n", "profile.toml:1:"},
      {"raw NUL", "name = \"a\0b\"\n"s, "profile.toml:1:"},
#ifndef _WIN32  // Windows has neither
      {"link to /dev/zero", "", "not a regular file"},
      {"FIFO", "", "not a regular file"},
#endif
      {"larger than a profile can be", "motto = \"" + std::string(2u << 20, 'm') + "\"\n",
       "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    const fs::path folder = root_ / "profiles" / "AAAAAAAAAAAAAAAA";
    const fs::path file = folder / "profile.toml";
    fs::create_directories(folder);
#ifndef _WIN32
    if (std::string_view(c.name) == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", file);
    } else if (std::string_view(c.name) == "FIFO") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else
#endif
    {
      WriteText(file, c.profile);
    }
    const std::string store_text = "current = \"AAAAAAAAAAAAAAAA\"\ncurrent = \"twice\"\n";
    WriteText(root_ / "store.toml", store_text);

    launcher::ProfileStore store = launcher::LoadProfileStore();
    EXPECT_TRUE(store.profiles.empty()) << c.name;
    ASSERT_EQ(store.unreadable.size(), 2u) << c.name;
    EXPECT_NE(store.unreadable[0].find("store.toml:2:"), std::string::npos) << store.unreadable[0];
    EXPECT_NE(store.unreadable[1].find(c.reason), std::string::npos)
        << c.name << ": " << store.unreadable[1];

    // Neither file is replaced by what little could be read of it.
    EXPECT_FALSE(launcher::WriteStoreToml(store, launcher::kLauncherWriterVersion)) << c.name;
    launcher::PlayerProfile profile;
    profile.folder = folder;
    profile.name = "new";
    EXPECT_FALSE(launcher::WriteProfileToml(store, profile)) << c.name;
    EXPECT_EQ(ReadAll(root_ / "store.toml"), store_text) << c.name;
    if (!c.profile.empty()) {
      EXPECT_EQ(ReadAll(file), c.profile) << c.name;
    }
    EXPECT_FALSE(launcher::ReadTomlFile(file).has_value()) << c.name;
  }
}

// A rewrite changes the keys it knows where they stand and keeps the rest:
// other launchers' keys and tables, comments, and pins past the third.
TEST_F(HostileStore, RewritesKeepWhatOtherLaunchersStored) {
  const fs::path folder = root_ / "profiles" / "AAAAAAAAAAAAAAAA";
  WriteText(folder / "profile.toml",
            "# kept by another launcher\n"
            "name = \"old\"\n"
            "theme = \"dark\"\n"
            "motto = \"m\"\n"
            "avatar = \"fox\"\n"
            "color = 3\n"
            "created = 10\n"
            "last_used = 20\n"
            "showcase = [\"A:1\", \"B:2\",\n  \"C:3\", \"D:4\", \"E:5\"]\n"
            "badges = 7\n"
            "\n"
            "[peer]\n"
            "setting = true\n");
  WriteText(root_ / "store.toml",
            "# header\nschema = 1\ncurrent = \"AAAAAAAAAAAAAAAA\"\nwriter = \"1.0\"\n"
            "[other_launcher]\nlast = 5\n");
  launcher::ProfileStore store = launcher::LoadProfileStore();
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_TRUE(store.unreadable.empty());
  launcher::PlayerProfile& p = store.profiles[0];
  EXPECT_EQ(p.showcase, (std::vector<std::string>{"A:1", "B:2", "C:3"}));
  p.name = "new";
  p.last_used = 30;
  p.showcase = {"Z:9"};
  ASSERT_TRUE(launcher::WriteProfileToml(store, p));
  EXPECT_EQ(ReadAll(folder / "profile.toml"),
            "# kept by another launcher\n"
            "name = \"new\"\n"
            "theme = \"dark\"\n"
            "motto = \"m\"\n"
            "avatar = \"fox\"\n"
            "color = 3\n"
            "created = 10\n"
            "last_used = 30\n"
            "showcase = [\"Z:9\", \"D:4\", \"E:5\"]\n"
            "badges = 7\n"
            "\n"
            "[peer]\n"
            "setting = true\n");

  ASSERT_TRUE(launcher::WriteStoreToml(store, launcher::kLauncherWriterVersion));
  EXPECT_EQ(ReadAll(root_ / "store.toml"),
            "# header\nschema = 1\ncurrent = \"AAAAAAAAAAAAAAAA\"\nwriter = \"3.17.0\"\n"
            "[other_launcher]\nlast = 5\n");

  // Keys the file lacks go in at the top level, before its first table.
  WriteText(folder / "profile.toml", "name = \"x\"\n[peer]\nsetting = true\n");
  p.showcase.clear();
  ASSERT_TRUE(launcher::WriteProfileToml(store, p));
  EXPECT_EQ(ReadAll(folder / "profile.toml"),
            "name = \"new\"\n"
            "motto = \"m\"\n"
            "avatar = \"fox\"\n"
            "color = 3\n"
            "created = 10\n"
            "last_used = 30\n"
            "showcase = []\n"
            "[peer]\n"
            "setting = true\n");
}

// Time played is added where the file keeps it; the rest stays.
TEST_F(HostileStore, TimePlayedKeepsWhatOtherLaunchersStored) {
  const fs::path folder = root_ / "profiles" / "AAAAAAAAAAAAAAAA";
  const fs::path file = launcher::ProfileTimePlayedFile(folder, 0x4D5307E6);
  WriteText(file,
            "# a peer's comment\nseconds = 10\nfirst = 5\nlast = 6\nsessions = 1\n"
            "peer_rating = 5\n\n[days]\n\"2024-01-01\" = 10\n\n[peer_table]\nx = 1\n");
  std::tm noon{};
  noon.tm_year = 2024 - 1900;
  noon.tm_mon = 0;
  noon.tm_mday = 2;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const int64_t start = static_cast<int64_t>(std::mktime(&noon));
  ASSERT_TRUE(launcher::AddTimePlayed(folder, 0x4D5307E6, start, start + 60, true));
  EXPECT_EQ(ReadAll(file),
            "# a peer's comment\nseconds = 70\nfirst = 5\nlast = " + std::to_string(start + 60) +
                "\nsessions = 2\npeer_rating = 5\n\n[days]\n\"2024-01-01\" = "
                "10\n\"2024-01-02\" = 60\n\n[peer_table]\nx = 1\n");
}

// Control bytes as the store's format writes them: tab, line feed and
// carriage return by letter, every other one (backspace and form feed
// included) as \u and four upper-case digits.
TEST(HostileStoreText, EveryControlByteIsWrittenByTheFormat) {
  for (int b = 0; b < 0x20; ++b) {
    const std::string text(1, static_cast<char>(b));
    std::string expected;
    if (b == '\t') {
      expected = "\\t";
    } else if (b == '\n') {
      expected = "\\n";
    } else if (b == '\r') {
      expected = "\\r";
    } else {
      const char digits[] = "0123456789ABCDEF";
      expected = "\\u00"s + digits[b >> 4] + digits[b & 15];
    }
    EXPECT_EQ(launcher::AppendTomlString(text), "\"" + expected + "\"") << b;
  }
  EXPECT_EQ(launcher::AppendTomlString("\x7F"), "\"\\u007F\"");
  EXPECT_EQ(launcher::AppendTomlString("\b\f"), "\"\\u0008\\u000C\"");
}

// Counts already at the top of their range stay there.
TEST_F(HostileStore, TimePlayedSaturatesAtTheLargestCounts) {
  const fs::path folder = root_ / "profiles" / "AAAAAAAAAAAAAAAA";
  const fs::path file = launcher::ProfileTimePlayedFile(folder, 0x4D5307E6);
  WriteText(file,
            "seconds = 9223372036854775807\nfirst = 1\nlast = 2\nsessions = 2147483647\n"
            "[days]\n\"1970-01-02\" = 9223372036854775807\n");
  const int64_t start = 86400 + 43200;  // noon of a day whose date depends on the zone
  ASSERT_TRUE(launcher::AddTimePlayed(folder, 0x4D5307E6, start, start + 60, true));
  const launcher::TimePlayed played = launcher::ReadTimePlayed(file);
  EXPECT_EQ(played.seconds, INT64_MAX);
  EXPECT_EQ(played.sessions, INT32_MAX);
  for (const auto& [day, seconds] : played.days)
    EXPECT_GT(seconds, 0) << day;
}

// A failed copy names the file once, then the system's message.
TEST_F(HostileStore, AFailedCopyNamesTheFileOnce) {
  const fs::path source = base_ / "src";
  WriteText(source / "a.bin", "a");
  fs::create_directories(base_ / "dst" / "a.bin" / "in the way");
  int32_t copied = 0;
  std::string error;
  EXPECT_FALSE(launcher::CopyFolder(source, base_ / "dst", copied, error));
#ifdef _WIN32
  // Windows' message for a folder in the way is its access-denied text,
  // worded by the system's language and version.
  const std::string named = "copy " + (source / "a.bin").string() + ": ";
  ASSERT_EQ(error.rfind(named, 0), 0u) << error;
  EXPECT_GT(error.size(), named.size()) << error;
  EXPECT_EQ(error.find((source / "a.bin").string(), named.size()), std::string::npos) << error;
#else
  EXPECT_EQ(error, "copy " + (source / "a.bin").string() + ": Is a directory");
#endif
}

}  // namespace
