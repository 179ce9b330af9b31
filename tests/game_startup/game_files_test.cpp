// The game-files check, the data folders and the player's profile.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "duv/log_capture.h"
#include "duv/runtime_options.h"
#include "platform/environment.h"
#include "startup/startup.h"
#include "test_files.h"

namespace tamba {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestFolder;
using testing::WriteBytes;

// Records the boxes and answers questions as told.
struct ScriptedDialogs {
  // The two callbacks hold a pointer to this object, so use it in place: a copy's dialogs would
  // still record into the original. Set answer before the call under test. It starts as false, so
  // an unexpected question also turns the result into a refusal.
  bool answer = false;
  std::vector<std::string> errors;
  std::vector<std::string> questions;
  // The caption is checked on each box here, so the tests themselves only need to compare the
  // texts.
  StartupDialogs dialogs{[this](std::string_view caption, std::string_view text) {
                           EXPECT_EQ(caption, "Velvance: Emberline");
                           errors.emplace_back(text);
                         },
                         [this](std::string_view caption, std::string_view text) {
                           EXPECT_EQ(caption, "Velvance: Emberline");
                           questions.emplace_back(text);
                           return answer;
                         }};
};

constexpr uint32_t kExpected = 0xED82CD11;  // CRC-32 of "abcd"

// The checksum of the file equals the expected one, so the check passes without a box. The log
// still names the file and its checksum.
TEST(GameFilesCheck, MatchingChecksumStartsWithoutAsking) {
  TestFolder folder;
  WriteBytes(folder / "default.xex", "abcd");
  ScriptedDialogs ui;
  duv::ScopedLogCapture capture;
  EXPECT_TRUE(CheckGameFiles(folder.path(), ui.dialogs, kExpected));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_THAT(capture.Texts("core", spdlog::level::info),
              ElementsAre("[startup] " + (folder / "default.xex").string() +
                          ": CRC32 ED82CD11 (expected version)"));
}

TEST(GameFilesCheck, OtherVersionAsksAndFollowsTheAnswer) {
  // The same file is tried with both answers. The return value must follow the answer, while the
  // question and the warning in the log stay the same.
  for (bool answer : {false, true}) {
    TestFolder folder;
    // An empty file has checksum 0.
    WriteBytes(folder / "default.xex", "");
    ScriptedDialogs ui;
    ui.answer = answer;
    duv::ScopedLogCapture capture;
    EXPECT_EQ(CheckGameFiles(folder.path(), ui.dialogs, kExpected), answer);
    // Both checksums are printed with eight hexadecimal digits, so 0 appears as 00000000.
    EXPECT_THAT(ui.questions,
                ElementsAre("default.xex is not the version this build was recompiled from "
                            "(CRC32 00000000, expected ED82CD11).\nThe game will most likely "
                            "crash.\n\nStart anyway?"));
    EXPECT_THAT(
        capture.Texts("core", spdlog::level::warn),
        ElementsAre("[startup] " + (folder / "default.xex").string() +
                    ": CRC32 00000000, expected ED82CD11: a different version of the game"));
  }
}

// The checksum of an empty file is 0. With 0 as the expected value a plain comparison would match
// and start the game without a word, so emptiness has to be handled separately. The question must
// also appear when the build expects no checksum at all.
TEST(GameFilesCheck, EmptyFileIsNeverTheExpectedVersion) {
  struct Case {
    const char* name;
    // No value means that the build knows no checksum and prints as "unknown". That differs from
    // an expected value of 0, which prints as 00000000.
    std::optional<uint32_t> expected;
    const char* expected_text;
  };
  const Case cases[] = {
      {"a build expecting checksum 0", 0x00000000, "00000000"},
      {"a build expecting none", std::nullopt, "unknown"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    WriteBytes(folder / "default.xex", "");
    ScriptedDialogs ui;
    ui.answer = false;
    duv::ScopedLogCapture capture;
    EXPECT_FALSE(CheckGameFiles(folder.path(), ui.dialogs, c.expected)) << c.name;
    EXPECT_THAT(
        ui.questions,
        ElementsAre(std::string("default.xex is not the version this build was "
                                "recompiled from (CRC32 00000000, expected ") +
                    c.expected_text + ").\nThe game will most likely crash.\n\nStart anyway?"))
        << c.name;
  }
}

// A build without an expected checksum cannot judge the version, so a file with content starts
// without a question. The checksum is still logged, so the version in use can be identified later.
TEST(GameFilesCheck, WithoutAnExpectedChecksumTheVersionIsUnknown) {
  TestFolder folder;
  WriteBytes(folder / "default.xex", "abcd");
  ScriptedDialogs ui;
  duv::ScopedLogCapture capture;
  EXPECT_TRUE(CheckGameFiles(folder.path(), ui.dialogs, std::nullopt));
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_THAT(capture.Texts("core", spdlog::level::info),
              ElementsAre("[startup] " + (folder / "default.xex").string() +
                          ": CRC32 ED82CD11 (version unknown: this build expects no checksum)"));
}

// A folder called default.xex counts as no file. Both cases must end in the same error box and the
// same log line, and the user is not asked whether to start anyway.
TEST(GameFilesCheck, MissingExecutableStopsWithTheErrorBox) {
  struct Case {
    const char* name;
    bool make_folder;  // a folder called default.xex
  };
  for (Case c : {Case{"no file", false}, Case{"a folder of that name", true}}) {
    TestFolder folder;
    if (c.make_folder) std::filesystem::create_directories(folder / "default.xex");
    ScriptedDialogs ui;
    duv::ScopedLogCapture capture;
    EXPECT_FALSE(CheckGameFiles(folder.path(), ui.dialogs, kExpected)) << c.name;
    const std::string path = (folder / "default.xex").string();
    EXPECT_THAT(ui.errors,
                ElementsAre("Game files not found.\n\nCopy the files of your Velvance: "
                            "Emberline (Xbox 360) disc into:\n" +
                            folder.path().string() + "\n\nso that this file exists:\n" + path))
        << c.name;
    EXPECT_THAT(capture.Texts("core", spdlog::level::err),
                ElementsAre("[startup] Game files not found: " + path + " does not exist"))
        << c.name;
    EXPECT_TRUE(ui.questions.empty());
  }
}

// Left out on Windows, where only a privileged user may make a symbolic link
// (and Wine has none).
#ifndef _WIN32
TEST(GameFilesCheck, UnreadableGameFolderSaysWhy) {
  // The game folder is a loop of links, so looking up default.xex fails with an error instead of
  // "not found". The text must then say that the files cannot be read, since copying them again,
  // as the other box advises, would not help.
  TestFolder folder;
  std::filesystem::create_symlink(folder / "b", folder / "a");
  std::filesystem::create_symlink(folder / "a", folder / "b");
  ScriptedDialogs ui;
  EXPECT_FALSE(CheckGameFiles(folder / "a", ui.dialogs, kExpected));
  // Exactly one box, and the test ends here otherwise, because the next lines read the first
  // entry.
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_THAT(ui.errors[0], HasSubstr("Game files cannot be read."));
  EXPECT_THAT(ui.errors[0], HasSubstr("default.xex"));
}
#endif

// The folder beside the program wins when it holds the executable. The source tree is used only if
// the program lies inside it and the tree has the executable. In the other cases the answer is the
// folder beside the program, even when that one is empty.
TEST(GameDataFolder, FoundBesideTheProgramOrInTheSourceTree) {
  struct Case {
    const char* name;
    bool beside_has_xex;
    bool program_inside_tree;
    bool tree_has_xex;
    const char* expected;  // "beside" or "tree"
  };
  const Case cases[] = {
      {"assets beside the program", true, true, true, "beside"},
      {"source tree when the program lies in it", false, true, true, "tree"},
      {"source tree without the executable", false, true, false, "beside"},
      {"program outside the tree", false, false, true, "beside"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const auto tree_assets = folder / "Source" / "assets";
    // Inside the tree means below Source, the folder that contains the tree's assets.
    const auto program =
        c.program_inside_tree ? folder / "Source" / "build" / "bin" : folder / "elsewhere" / "bin";
    // Both asset folders exist in each case, so the choice depends on default.xex and not on
    // whether a folder is there.
    std::filesystem::create_directories(program / "assets");
    std::filesystem::create_directories(tree_assets);
    if (c.beside_has_xex) WriteBytes(program / "assets" / "default.xex", "x");
    if (c.tree_has_xex) WriteBytes(tree_assets / "default.xex", "x");

    StartupResult result;
    std::filesystem::path found = FindGameData({program, tree_assets}, result);
    EXPECT_TRUE(result.ok) << c.name;
    EXPECT_EQ(found, std::string_view(c.expected) == "tree" ? tree_assets : program / "assets")
        << c.name;
  }
}

// Left out on Windows, where only a privileged user may make a symbolic link
// (and Wine has none).
#ifndef _WIN32
TEST(GameDataFolder, ProgramFolderErrorIsReported) {
  TestFolder folder;
  std::filesystem::create_symlink(folder / "b", folder / "a");
  std::filesystem::create_symlink(folder / "a", folder / "b");
  StartupResult result;
  // The returned path is ignored: after an error only the result counts, and it must say that
  // something could not be read.
  FindGameData({folder / "a", {}}, result);
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.message, HasSubstr("Cannot read"));
}
#endif

TEST(UserDataFolder, UserDataBesideTheProgramWhenWritable) {
  struct Case {
    const char* name;
    const char* user_data_root;
    const char* cache_root;
    // A file in that place makes creating the folder fail for a privileged user as well, which
    // taking away write permission would not.
    bool blocked;  // a file stands where the userdata folder would be
    bool expect_moved;
    bool expect_cache_moved;
  };
  // The cache normally moves along with the user data, but a given cache_root holds it where it
  // is. A given user_data_root stops both moves.
  const Case cases[] = {
      {"writable program folder", "", "", false, true, true},
      {"cache_root given keeps the cache", "", "/given/cache", false, true, false},
      {"user_data_root given changes nothing", "/given/user", "", false, false, false},
      {"unwritable program folder keeps the defaults", "", "", true, false, false},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    if (c.blocked) WriteBytes(folder / "userdata", "not a folder");
    // These options are process-wide, so each case sets both of them, including the empty ones.
    // They are cleared again after the loop.
    duv::cvar::FLAGS_user_data_root_storage_() = c.user_data_root;
    duv::cvar::FLAGS_cache_root_storage_() = c.cache_root;
    std::filesystem::path user_data = "/default/tamba";
    std::filesystem::path cache = "/default/tamba/cache";
    // Takes the two default paths by reference and changes them only when the data is to move. In
    // the first case both end up in userdata; in the last both must come back untouched.
    SetupDataRoots(folder.path(), user_data, cache);
    EXPECT_EQ(user_data, c.expect_moved ? folder / "userdata" : "/default/tamba") << c.name;
    EXPECT_EQ(cache, c.expect_cache_moved ? folder / "userdata" / "cache" : "/default/tamba/cache")
        << c.name;
    // No trace of the write test may remain, whether or not the folder turned out to be writable.
    EXPECT_FALSE(std::filesystem::exists(folder / "userdata" / ".write_test")) << c.name;
    // With a given user_data_root the userdata folder must not be created at all. In the blocked
    // case the name exists because of the file put there by the test.
    EXPECT_EQ(std::filesystem::exists(folder / "userdata"), c.expect_moved || c.blocked) << c.name;
  }
  duv::cvar::FLAGS_user_data_root_storage_().clear();
  duv::cvar::FLAGS_cache_root_storage_().clear();
}

TEST(PlayerProfile, GivenProfileWinsOverTheStore) {
  TestFolder folder;
  // Points the profile store into the test folder, so the outcome does not depend on profiles that
  // exist on the machine running the test.
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", (folder / "store").string().c_str());
  duv::cvar::FLAGS_profile_root_storage_() = "/given/profile";
  duv::cvar::FLAGS_profile_name_storage_() = "";
  // The name stays empty as well: a given folder must not be combined with a profile name taken
  // from the store.
  UseLauncherProfile(folder / "userdata");
  EXPECT_EQ(duv::cvar::FLAGS_profile_root_storage_(), "/given/profile");
  EXPECT_EQ(duv::cvar::FLAGS_profile_name_storage_(), "");

  // An empty store has no current profile: nothing is set.
  duv::cvar::FLAGS_profile_root_storage_() = "";
  // With no profile given the store is consulted, but its folder was never created. The option
  // must stay empty instead of receiving a made-up path.
  UseLauncherProfile(folder / "userdata");
  EXPECT_EQ(duv::cvar::FLAGS_profile_root_storage_(), "");
  // The environment belongs to the whole process, so the variable is taken out again for the tests
  // that follow.
  platform::UnsetEnvironmentValue("BRAKMOOR_FORGE_DIR");
}

}  // namespace
}  // namespace tamba
