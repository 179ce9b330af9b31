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
#include "portal_bus.h"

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
    // No session bus: no desktop chooser, the launcher's own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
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
  LauncherSession session(folder.path, /*with_profile=*/false);
  ASSERT_EQ(session.Problem(), "");
  const fs::path note = folder.path / "note.txt";
  ASSERT_TRUE(session.Start({"--note=" + note.string(), "--launcher_extraction_pace_ms=120"}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();
  ASSERT_TRUE(session.WaitForLog("setup: step 0")) << session.Log();

  const auto logged = [&](const std::string& line) {
    return [&session, line] { return Count(session.Log(), line) > 0; };
  };
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: step 1"))) << session.Log();
  ASSERT_TRUE(
      session.PressKey(XK_Return, logged("setup: choosing a disc image in " + home.string())))
      << session.Log();
  // A click on the selected row opens it: the chooser's rows start 112
  // points into the card, 40 points apart, below the ".." row.
  ASSERT_TRUE(session.WaitForLog("setup: chooser on game.iso")) << session.Log();
  ClickAt(session, 200, 104 + 112 + 6 + 40 + 19);
  ASSERT_TRUE(session.WaitForLog("setup: chose " + (home / "game.iso").string())) << session.Log();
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

  // Without a profile Play leads to the normal pages, where the first run's
  // create-profile dialog comes first; then their Play starts the game.
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: done, to the normal pages")))
      << session.Log();
  ASSERT_TRUE(session.WaitForLog("profiles: focus on profile_name")) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, [] { return true; }));  // leaves the name as it is
  for (const char* item : {"avatar", "color", "create_profile"})
    ASSERT_TRUE(session.PressKey(XK_Down, logged(std::string("profiles: focus on ") + item)))
        << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("profiles: the dialog closes"))) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return fs::exists(note); })) << session.Log();
  EXPECT_TRUE(session.WaitForLog("the game runs (process")) << session.Log();
}

// Each refused image in turn, then too little space, then a cancelled
// extraction: the earlier installation stays as it was all along.
TEST_F(SetupTest, RefusalsSpaceAndCancelLeaveTheInstallationWhole) {
  std::ofstream(home / "a_not_an_image.iso", std::ios::binary) << std::string(300000, '\0');
  {
    DiscLayout layout;
    ASSERT_TRUE(WriteDiscImage(
        home / "b_damaged.iso",
        {File("default.xex", MakeXex(launcher::kGameTitleId)), File("other.bin", "data")}, {},
        &layout));
    // The root table's size past the image's end.
    PatchLE32(home / "b_damaged.iso", layout.descriptor_position + 24, 0x7fffffff);
  }
  ASSERT_TRUE(
      WriteDiscImage(home / "c_other_game.iso", {File("default.xex", MakeXex(0x41560817))}));
  ASSERT_TRUE(WriteDiscImage(home / "d_another_version.iso",
                             {File("default.xex", MakeXex(launcher::kGameTitleId, "v2"))}));
  ASSERT_TRUE(WriteDiscImage(home / "d_no_executable.iso", {File("readme.txt", "hello")}));
  // An image whose files together are larger than this disk.
  uint64_t huge_total = 0;
  {
    std::vector<DiscNode> files;
    for (int i = 0; i < 80; ++i)
      files.push_back(File("big" + std::to_string(10 + i) + ".bin", "x"));
    const std::string xex = ExpectedXex();
    files.push_back(File("default.xex", xex));
    DiscLayout layout;
    ASSERT_TRUE(WriteDiscImage(home / "e_huge.iso", files, {}, &layout));
    const uint32_t size = 0xF0000000u;
    uint64_t end = layout.image_size;
    for (int i = 0; i < 80; ++i) {
      const PlacedEntry& entry = layout.entries.at("big" + std::to_string(10 + i) + ".bin");
      PatchLE32(home / "e_huge.iso", entry.entry_position + 8, size);
      end = std::max(end, entry.data_position + size);
    }
    huge_total = 80ull * size + xex.size();
    fs::resize_file(home / "e_huge.iso", std::max<uint64_t>(end, huge_total + (1 << 20)));
  }
  WriteGameImage(home / "f_game.iso", 24);

  // The earlier installation.
  fs::create_directories(folder.path / "assets" / "data");
  std::ofstream(folder.path / "assets" / "default.xex", std::ios::binary) << "earlier";
  std::ofstream(folder.path / "assets" / "data" / "part100.bin", std::ios::binary) << "old part";
  const auto installation_whole = [&] {
    return ReadBytes(folder.path / "assets" / "default.xex") == "earlier" &&
           ReadBytes(folder.path / "assets" / "data" / "part100.bin") == "old part";
  };

  LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  ASSERT_TRUE(session.Start({"--launcher_first_run", "--launcher_extraction_pace_ms=1000"}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();
  const auto logged = [&](const std::string& line, size_t count = 1) {
    return [&session, line, count] { return Count(session.Log(), line) >= count; };
  };
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: step 1"))) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: choosing a disc image"))) << session.Log();
  // The chooser's Cancel by mouse, at the card's button row.
  ASSERT_TRUE(session.WaitForLog("setup: chooser on a_not_an_image.iso")) << session.Log();
  ClickAt(session, 140, 676 - 32 - 30);
  ASSERT_TRUE(session.WaitForLog("setup: the choice was cancelled")) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: choosing a disc image", 2)))
      << session.Log();

  struct Refused {
    const char* file;
    std::string words;  // a pattern
  };
  const Refused refused[] = {
      {"a_not_an_image.iso",
       "setup: refused: This ISO is not the right game | The file is not Velvance: Emberline for "
       "Xbox 360. | None (not an Xbox 360 disc)"},
      {"b_damaged.iso",
       "setup: refused: The file cannot be read | It is not an Xbox 360 disc image, or it is "
       "damaged. | None (not an Xbox 360 disc)"},
      {"c_other_game.iso",
       "setup: refused: This ISO is not the right game | The file is not Velvance: Emberline for "
       "Xbox 360. | Title ID 41560817"},
      {"d_another_version.iso",
       "setup: refused: This version of the game is not supported \\| It is Velvance: Emberline, "
       "but another version or region: this recompilation needs the USA version\\. \\| "
       "Velvance: Emberline \\(CRC [0-9A-F]{8}\\)"},
      {"d_no_executable.iso",
       "setup: refused: This ISO is not the right game | The file is not Velvance: Emberline for "
       "Xbox 360. | No default.xex"},
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    const std::string file = (home / refused[i].file).string();
    if (i > 0) {
      // "Choose another file" has the focus; the chooser starts on the last one.
      ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: choosing a disc image", i + 2)))
          << session.Log();
      ASSERT_TRUE(
          session.PressKey(XK_Down, logged("setup: chooser on " + std::string(refused[i].file))))
          << session.Log();
    }
    ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: chose " + file))) << session.Log();
    EXPECT_TRUE(WaitFor([&] {
      return i == 3 ? std::regex_search(session.Log(), std::regex(refused[i].words))
                    : Count(session.Log(), refused[i].words) > 0;
    })) << session.Log();
  }

  // Too little space: the step stays and both sizes are told.
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: choosing a disc image", 7)));
  ASSERT_TRUE(session.PressKey(XK_Down, logged("setup: chooser on e_huge.iso"))) << session.Log();
  ASSERT_TRUE(
      session.PressKey(XK_Return, logged("setup: chose " + (home / "e_huge.iso").string())));
  ASSERT_TRUE(session.WaitForLog("e_huge.iso: status 0")) << session.Log();
  char needed[64];
  std::snprintf(needed, sizeof(needed), "%.1f",
                static_cast<double>(huge_total + (64 << 20)) / 1073741824.0);
  const std::regex space_message("setup: Not enough free space: " + std::string(needed) +
                                 " GB needed, \\d+\\.\\d GB free\\.");
  ASSERT_TRUE(session.PressKey(XK_Return, [&] {
    return std::regex_search(session.Log(), space_message);
  })) << session.Log();
  EXPECT_EQ(Count(session.Log(), "setup: extracting"), 0u);
  EXPECT_TRUE(installation_whole());

  // A good image, then cancel half-way.
  // F (the X prompt) chooses again while "Extract and install" has the focus.
  ASSERT_TRUE(session.PressKey(XK_f, logged("setup: choosing a disc image", 8))) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Down, logged("setup: chooser on f_game.iso"))) << session.Log();
  ASSERT_TRUE(
      session.PressKey(XK_Return, logged("setup: chose " + (home / "f_game.iso").string())));
  ASSERT_TRUE(session.WaitForLog("f_game.iso: status 0")) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: extracting"))) << session.Log();
  ASSERT_TRUE(WaitFor([&] {
    const std::set<int> seen = PercentagesWithTimeLeft(session.Log());
    return !seen.empty() && *seen.rbegin() > 0;
  })) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Escape, logged("setup: extraction cancelled"))) << session.Log();
  EXPECT_EQ(Count(session.Log(), "100% Finished"), 0u);
  EXPECT_TRUE(session.WaitForLog("setup: step 1", 2)) << session.Log();
  EXPECT_TRUE(installation_whole());
  EXPECT_FALSE(fs::exists(folder.path / "assets" / "data" / "part101.bin"));
}

// With a desktop portal on the session bus, its chooser is asked for the
// image (an .iso file), and the image it gives is checked.
TEST_F(SetupTest, TheDesktopsChooserIsAskedFirst) {
  WriteGameImage(home / "game.iso", 2);
  PortalBus portal;
  ASSERT_TRUE(portal.Start(folder.path, (home / "game.iso").string()));
  LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  ASSERT_TRUE(session.Start({}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();
  const auto logged = [&](const std::string& line) {
    return [&session, line] { return Count(session.Log(), line) > 0; };
  };
  ASSERT_TRUE(session.PressKey(XK_Return, logged("setup: step 1"))) << session.Log();
  ASSERT_TRUE(session.PressKey(
      XK_Return, logged("setup: the desktop's chooser chose " + (home / "game.iso").string())))
      << session.Log();
  ASSERT_TRUE(session.WaitForLog("setup: check of " + (home / "game.iso").string() + ": status 0"))
      << session.Log();
  EXPECT_EQ(Count(session.Log(), "setup: choosing a disc image in"), 0u);
  EXPECT_EQ(ReadBytes(portal.requests), "Choose your ISO|0\n");
}

}  // namespace
