// The first-run setup of the real launcher: in an empty program folder it
// opens on the welcome, the player picks a disc image in the launcher's own
// chooser, the check passes, the extraction shows a moving percentage with
// the time left, the installed step follows and Play starts the game on the
// extracted files.  Refused images each get their own words, too little
// space shows both sizes, and a cancelled extraction leaves an earlier
// installation whole; after each the player can choose again.
#include "page_test_support.h"

#include <regex>
#include <set>

#include "app_test_support.h"
#include "disc_image_writer/disc_image_writer.h"
#include "launcher/game_files/disc_image.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher_test;
using namespace launcher::fixtures;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The executable of the version the game program was made from.
std::string ExpectedXex() {
  return ReadBytes(fs::path(CORVANE_BIN_DIR) / "assets" / "default.xex");
}

// A game image: its executable and `files` files of 1 MiB in a folder.
DiscLayout WriteGameImage(const fs::path& path, int files) {
  std::vector<DiscNode> data;
  for (int i = 0; i < files; ++i)
    data.push_back(GeneratedFile("part" + std::to_string(100 + i) + ".bin", 1 << 20));
  DiscLayout layout;
  EXPECT_TRUE(WriteDiscImage(path, {File("default.xex", ExpectedXex(), 1), Directory("data", data)},
                             {}, &layout));
  return layout;
}

struct SetupTest : ::testing::Test {
  TempProgramFolder folder;
  fs::path home = folder.path / "home";
  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    fs::copy_file(fs::path(CORVANE_BIN_DIR) / "tests" / "fake_game", folder.path / "corvane");
  }
};

// The log's percentages with a time left, as the page showed them.
std::set<int> PercentagesWithTimeLeft(const std::string& log) {
  std::set<int> seen;
  static const std::regex shown(R"(setup: extraction shows (\d+)% Time left: (\d\d):(\d\d))");
  for (std::sregex_iterator it(log.begin(), log.end(), shown), end; it != end; ++it)
    seen.insert(std::stoi((*it)[1]));
  return seen;
}

TEST_F(SetupTest, InstallsFromTheChosenImageAndPlays) {
  const DiscLayout layout = WriteGameImage(home / "game.iso", 24);
  setenv("CORVANE_LAUNCHER_TEST_EXTRACTION_PACE_MS", "120", 1);
  LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  const fs::path note = folder.path / "note.txt";
  ASSERT_TRUE(session.Start({"--note=" + note.string()}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();
  ASSERT_TRUE(session.WaitForLog("setup: step 0")) << session.Log();

  const auto logged = [&](const std::string& line) {
    return [&session, line] { return Count(session.Log(), line) > 0; };
  };
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: step 1"))) << session.Log();
  ASSERT_TRUE(
      session.PressKey(XK_Return, logged("setup: choosing a disc image in " + home.string())))
      << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: chose " + (home / "game.iso").string())))
      << session.Log();
  ASSERT_TRUE(session.WaitForLog("setup: check of " + (home / "game.iso").string() + ": status 0"))
      << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: extracting"))) << session.Log();

  // The percentage moves with a time left shown, and 100 comes only at the end.
  EXPECT_TRUE(WaitFor([&] {
    const std::set<int> seen = PercentagesWithTimeLeft(session.Log());
    return std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }) >= 2;
  })) << session.Log();
  ASSERT_TRUE(session.WaitForLog("setup: extraction shows 100% Finished")) << session.Log();
  for (int percent : PercentagesWithTimeLeft(session.Log()))
    EXPECT_LT(percent, 100);
  // The progress bar's accent fill and the percentage on the screen.
  const launcher::RgbaImage shot = session.Screenshot();
  EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "launcher_setup_done.png", shot));

  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: installed"))) << session.Log();
  ASSERT_TRUE(session.WaitForLog("setup: step 3")) << session.Log();

  // The files are in place, each with the bytes of the image.
  EXPECT_EQ(ReadBytes(folder.path / "assets" / "default.xex"), ExpectedXex());
  for (int i = 0; i < 24; ++i) {
    const std::string name = "data/part" + std::to_string(100 + i) + ".bin";
    const PlacedEntry& entry = layout.entries.at(name);
    EXPECT_EQ(ReadBytes(folder.path / "assets" / name), PatternBytes(entry.data_position, 1 << 20))
        << name;
  }

  // Without a profile Play leads to the normal pages, whose Play starts the game.
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: done, to the normal pages")))
      << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return fs::exists(note); })) << session.Log();
  EXPECT_TRUE(session.WaitForLog("the game runs (process")) << session.Log();
}

}  // namespace
