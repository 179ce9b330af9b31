// The DLC page of the real launcher, by keyboard and mouse: the folder card
// in its five states (no folder, not available, empty, searching, found),
// the folder chosen in the launcher's own chooser, the groups of the list
// and their folds, packages turned on and off (dlc_library.txt and
// content_packages.txt follow), an installed package removed with two
// presses, and the removal of the extracted copies through its dialog,
// whose focus starts on Cancel.  The page logs what it shows, with the
// places of the things it offers, and the tests click there.
#include "page_test_support.h"

#include <regex>

#include "app_test_support.h"
#include "launcher/dlc/dlc_library.h"
#include "launcher/game_files/package_key.h"
#include "launcher/game_files/user_data.h"
#include "package_writer/package_writer.h"
#include "portal_bus.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher_test;
using launcher::fixtures::PackagePlan;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A package for this game (its manifest in its root) or not.
PackagePlan Package(std::u16string name, bool for_this_game, uint32_t title_id = 0x3C710D2E,
                    std::u16string title_name = {}, uint64_t content_size = 0) {
  PackagePlan plan;
  plan.display_names = {name};
  plan.title_id = title_id;
  plan.title_name = std::move(title_name);
  plan.content_size = content_size;
  plan.entries = {{"songs.dta"}};
  if (for_this_game) plan.entries.push_back({launcher::ManifestName(launcher::PackageKey(name))});
  return plan;
}

struct DlcPageTest : ::testing::Test {
  TempProgramFolder folder;
  fs::path home = folder.path / "home";
  std::unique_ptr<LauncherSession> session;

  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(home);
    fs::create_directories(folder.path / "data");
    setenv("HOME", home.c_str(), 1);
    // No session bus: no desktop chooser, the launcher's own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // A window of 1280 x `height` pixels.
  bool Open(int height = 760) {
    session = std::make_unique<LauncherSession>(folder.path);
    std::ofstream(folder.path / "tamba_options.toml")
        << "launcher_ui_fullscreen = false\r\nlauncher_ui_width = 1280\r\nlauncher_ui_height = "
        << height << "\r\nlauncher_check_updates = false\r\n";
    if (!session->Start({"--game_data_root=" + (folder.path / "data").string()})) return false;
    if (!session->WaitReady()) return false;
    if (!session->WaitForLog("page: Play")) return false;
    return PressUntilLogged(*session, XK_e, "page: DLC");
  }
  // The page's last word on what it shows.
  std::string Shown() const {
    const std::string log = session->Log();
    const size_t at = log.rfind("DLC page: card ");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
  }
  bool WaitShown(const std::string& part) const {
    return WaitFor([&] { return Shown().find(part) != std::string::npos; });
  }
  // The place logged after `label` (and after `part` beyond it): "@x,y".
  bool PlaceOf(const std::string& label, const std::string& part, int& x, int& y) const {
    const std::string shown = Shown();
    size_t at = shown.find(label);
    if (at != std::string::npos && !part.empty()) at = shown.find(part, at + label.size());
    if (at == std::string::npos) return false;
    static const std::regex place(R"(@(\d+),(\d+))");
    std::smatch match;
    const std::string rest = shown.substr(at);
    if (!std::regex_search(rest, match, place)) return false;
    x = std::stoi(match[1]);
    y = std::stoi(match[2]);
    return true;
  }
  // Clicks what the page logged there until `done` holds.
  bool Click(const std::string& label, const std::string& part,
             const std::function<bool()>& done) const {
    return Until(
        [&] {
          int x = 0, y = 0;
          if (PlaceOf(label, part, x, y)) ClickAt(*session, x, y);
        },
        done);
  }
  bool ClickUntilLogged(const std::string& label, const std::string& line) const {
    const size_t before = LogCount(*session, line);
    return Click(label, "", [&] { return LogCount(*session, line) > before; });
  }
  fs::path ContentPackages() const { return launcher::ContentPackagesPath(folder.path); }
  void Save(const char* name) const {
    EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / name, session->Screenshot()));
  }
};

TEST_F(DlcPageTest, FolderCardStatesAndTheChosenFolder) {
  // A library whose scan takes a while: many files beside the packages.
  const fs::path library = home / "library";
  fs::create_directories(library / "bulk");
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "a.pkg", Package(u"Song A", true)));
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "b.pkg", Package(u"Song B", false)));
  ASSERT_TRUE(
      launcher::fixtures::WritePackage(library / "c.pkg", Package(u"Other", false, 0x41560817)));
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "bulk" / "0", Package(u"Bulk", false, 1)));
  for (int i = 1; i < 4000; ++i)
    fs::create_hard_link(library / "bulk" / "0", library / "bulk" / std::to_string(i));
  fs::create_directories(home / "empty");

  ASSERT_TRUE(Open()) << session->Log();
  ASSERT_TRUE(WaitShown(
      "card no folder (large): Drop the folder here | or use the Choose folder\xE2\x80\xA6 button"))
      << session->Log();
  EXPECT_NE(Shown().find("list 0 packages: No DLC installed yet | Choose a folder with your "
                         "packages to start."),
            std::string::npos)
      << Shown();
  EXPECT_FALSE(fs::exists(ContentPackages()));
  Save("launcher_dlc_no_folder.png");

  // The choose button has the focus: Enter opens the chooser in the home
  // folder, whose first folder is selected; Enter goes in, F takes it.
  ASSERT_TRUE(ClickUntilLogged("; choose ", "DLC page: choosing a folder in " + home.string()))
      << session->Log();
  EXPECT_EQ(LogCount(*session, "DLC page: no desktop chooser (no session bus); the launcher's own"),
            1u);
  ASSERT_TRUE(session->WaitForLog("DLC page: chooser on empty/")) << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_Return, "DLC page: chooser on ../")) << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_f, "DLC page: chose " + (home / "empty").string()))
      << session->Log();
  ASSERT_TRUE(
      WaitShown("card empty (compact): " + (home / "empty").string() + " | No packages found"))
      << session->Log();
  EXPECT_EQ(launcher::DlcLibraryFolder(folder.path), home / "empty");
  EXPECT_EQ(ReadBytes(ContentPackages()), "# Written by the launcher's DLC page: the packages of " +
                                              (home / "empty").string() +
                                              " turned on for this game, read where they are.\r\n");

  // Again, now with the mouse: the chooser starts in the DLC folder; a
  // click on the selected row opens it, the button takes the folder.
  ASSERT_TRUE(
      ClickUntilLogged("; choose ", "DLC page: choosing a folder in " + (home / "empty").string()))
      << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_BackSpace, "DLC page: chooser on empty/"))
      << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_Down, "DLC page: chooser on library/"))
      << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_Return, "DLC page: chooser on bulk/"))
      << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_f, "DLC page: chose " + library.string()))
      << session->Log();
  // The folder being searched shows while the scan runs.
  ASSERT_TRUE(
      session->WaitForLog("DLC page: card searching (compact): Searching for "
                          "packages\xE2\x80\xA6 | " +
                          library.string() + "; choose (disabled)"))
      << session->Log();
  ASSERT_TRUE(
      WaitShown("card found (compact): " + library.string() + " | 4003 packages, 1 for this game"))
      << session->Log();
  EXPECT_TRUE(
      session->WaitForLog("DLC folder: " + library.string() + ", 4003 packages, 1 for this game"))
      << session->Log();
  Save("launcher_dlc_found.png");
  EXPECT_EQ(ReadBytes(ContentPackages()), "# Written by the launcher's DLC page: the packages of " +
                                              library.string() +
                                              " turned on for this game, read where they are.\r\n" +
                                              (library / "a.pkg").string() + "\r\n");
  // 4003 rows: every group starts closed.
  EXPECT_EQ(Count(Shown(), "; group "), 3u) << Shown();
  EXPECT_EQ(Count(Shown(), " closed "), 3u) << Shown();
}

TEST_F(DlcPageTest, GroupsSwitchesRemovalAndCopies) {
  // The folder the library file names is gone: the card says so.
  launcher::DlcLibraryFile file;
  file.folder = home / "gone";
  launcher::WriteDlcLibraryFile(folder.path, file);
  const fs::path library = home / "library";
  fs::create_directories(library / "other");
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "a.pkg",
                                               Package(u"Song A", true, 0x3C710D2E, u"Velvance")));
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "b.pkg", Package(u"Song B", false)));
  ASSERT_TRUE(launcher::fixtures::WritePackage(
      library / "other" / "x.pkg", Package(u"Other X", false, 0x41560817, u"Another Game")));
  ASSERT_TRUE(launcher::fixtures::WritePackage(
      library / "other" / "y.pkg", Package(u"Other Y", false, 0x41560817, u"Another Game")));
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "copied.pkg",
                                               Package(u"Copied Song", true, 0x3C710D2E, {}, 100)));
  // Installed: an extracted copy of copied.pkg (by name), and a package
  // that is not made for this game, turned off.
  const fs::path on = launcher::TitleContentFolder(folder.path);
  const fs::path off = launcher::DisabledDlcFolder(folder.path);
  fs::create_directories(on / "COPIED.PKG");
  std::ofstream(on / "COPIED.PKG" / "song.bin") << std::string(3000, 's');
  // Its own manifest makes it the game's, so the listing leaves it on.
  std::ofstream(on / "COPIED.PKG" / launcher::ManifestName(launcher::PackageKey(u"COPIED.PKG")));
  fs::create_directories(off / "F0000001");
  std::ofstream(off / "F0000001" / "x.bin") << "x";

  // Tall enough for the groups and rows of this library.
  ASSERT_TRUE(Open(1000)) << session->Log();
  ASSERT_TRUE(WaitShown("card not available (compact): " + (home / "gone").string() +
                        " | The folder is not available: is its drive connected?"))
      << session->Log();
  // The installed packages are listed all the same.
  EXPECT_NE(Shown().find("group Installed copies open 1 of 2 on"), std::string::npos) << Shown();

  ASSERT_TRUE(ClickUntilLogged("; choose ", "DLC page: choosing a folder in " + home.string()))
      << session->Log();
  ASSERT_TRUE(session->WaitForLog("DLC page: chooser on library/")) << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_Return, "DLC page: chooser on other/"))
      << session->Log();
  ASSERT_TRUE(PressUntilLogged(*session, XK_f, "DLC page: chose " + library.string()))
      << session->Log();
  ASSERT_TRUE(WaitShown("5 packages, 2 for this game")) << session->Log();
  const std::string shown = Shown();
  // The game's group first, headed by its title name; the installed copies;
  // the other game's; all open (6 rows).
  const size_t game = shown.find("group Velvance open 1 of 2 on");
  const size_t installed = shown.find("group Installed copies open 1 of 2 on");
  const size_t other = shown.find("group Another Game open 0 of 2 on");
  ASSERT_NE(game, std::string::npos) << shown;
  ASSERT_NE(installed, std::string::npos) << shown;
  ASSERT_NE(other, std::string::npos) << shown;
  EXPECT_LT(game, installed);
  EXPECT_LT(installed, other);
  EXPECT_NE(shown.find("row COPIED.PKG on (also in the folder) switch"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("row F0000001 off (not made for this game) switch"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("row Copied Song"), std::string::npos) << shown;
  EXPECT_NE(
      shown.find("notice: 1 installed copy is also in your DLC folder (1 MB). [remove copies"),
      std::string::npos)
      << shown;
  Save("launcher_dlc_list.png");

  // A package not made for this game turned on: a departure in the library
  // file, and a line of the game's list.
  ASSERT_TRUE(Click("row Song B off", "switch", [&] { return WaitShown("row Song B on"); }))
      << session->Log();
  EXPECT_EQ(launcher::ReadDlcLibraryFile(folder.path).on_paths, std::set<std::string>{"b.pkg"});
  EXPECT_NE(ReadBytes(ContentPackages()).find((library / "b.pkg").string() + "\r\n"),
            std::string::npos);
  // Turning a package for this game off: off_paths, and its line goes.
  ASSERT_TRUE(Click("row Song A on", "switch", [&] { return WaitShown("row Song A off"); }))
      << session->Log();
  EXPECT_EQ(launcher::ReadDlcLibraryFile(folder.path).off_paths, std::set<std::string>{"a.pkg"});
  EXPECT_EQ(ReadBytes(ContentPackages()).find((library / "a.pkg").string()), std::string::npos);
  // Folded, the game's group shows no rows (and the groups below move up).
  ASSERT_TRUE(Click("group Velvance open", "fold", [&] {
    return WaitShown("group Velvance closed 1 of 2 on");
  })) << session->Log();
  EXPECT_EQ(Shown().find("row Song A"), std::string::npos) << Shown();
  // The other game's group switch turns both on; its fold closes it.
  ASSERT_TRUE(Click("group Another Game open 0 of 2 on", "switch", [&] {
    return WaitShown("group Another Game open 2 of 2 on");
  })) << session->Log();
  EXPECT_EQ(launcher::ReadDlcLibraryFile(folder.path).on_paths,
            (std::set<std::string>{"b.pkg", "other\\x.pkg", "other\\y.pkg"}));
  ASSERT_TRUE(Click("group Another Game open 2 of 2 on", "fold", [&] {
    return WaitShown("group Another Game closed 2 of 2 on");
  })) << session->Log();
  EXPECT_EQ(Shown().find("row Other X"), std::string::npos) << Shown();

  // Removal takes two presses on the same row.
  ASSERT_TRUE(Click("row F0000001", " remove", [&] { return WaitShown("remove (confirm)"); }))
      << session->Log();
  EXPECT_TRUE(fs::exists(off / "F0000001"));
  ASSERT_TRUE(Click("row F0000001", " remove", [&] {
    return LogCount(*session, "DLC page: removing F0000001") > 0;
  })) << session->Log();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(off / "F0000001"); }));
  ASSERT_TRUE(WaitShown("group Installed copies open 1 of 1 on")) << session->Log();

  // The copies: the dialog's focus starts on Cancel, so Enter cancels.
  ASSERT_TRUE(ClickUntilLogged(
      "[remove copies", "DLC page: removal dialog: The installed copies of 1 packages (1 MB)"))
      << session->Log();
  Save("launcher_dlc_removal_dialog.png");
  ASSERT_TRUE(PressUntilLogged(*session, XK_Return, "DLC page: removal dialog cancelled"))
      << session->Log();
  EXPECT_TRUE(fs::exists(on / "COPIED.PKG"));
  ASSERT_TRUE(ClickUntilLogged("[remove copies", "DLC page: removal dialog: ")) << session->Log();
  const std::string log = session->Log();
  const size_t dialog = log.rfind("DLC page: removal dialog: ");
  const std::string dialog_line = log.substr(dialog, log.find('\n', dialog) - dialog);
  static const std::regex delete_place(R"(delete @(\d+),(\d+))");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(dialog_line, match, delete_place)) << dialog_line;
  const int dx = std::stoi(match[1]), dy = std::stoi(match[2]);
  ASSERT_TRUE(
      Until([&] { ClickAt(*session, dx, dy); },
            [&] { return LogCount(*session, "DLC: 1 extracted copies deleted, 3000 bytes") > 0; }))
      << session->Log();
  EXPECT_TRUE(session->WaitForLog("DLC: deleting 1 extracted copies (1 MB), confirmed"));
  EXPECT_FALSE(fs::exists(on / "COPIED.PKG"));
  // The next scan lists the package in the game's list once more.
  ASSERT_TRUE(WaitShown("notice: 1 copies deleted: 1 MB freed.")) << session->Log();
  EXPECT_TRUE(WaitFor([&] {
    return ReadBytes(ContentPackages()).find((library / "copied.pkg").string()) !=
           std::string::npos;
  }));
  // It is back among the game's packages, turned on.
  EXPECT_TRUE(WaitShown("group Velvance closed 2 of 3 on")) << Shown();
}

TEST_F(DlcPageTest, TheDesktopsChooserIsAskedFirst) {
  const fs::path library = home / "library";
  fs::create_directories(library);
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "a.pkg", Package(u"Song A", true)));
  PortalBus portal;
  ASSERT_TRUE(portal.Start(folder.path, library.string()));
  ASSERT_TRUE(Open()) << session->Log();
  ASSERT_TRUE(WaitShown("card no folder (large)")) << session->Log();
  ASSERT_TRUE(
      ClickUntilLogged("; choose ", "DLC page: the desktop's chooser chose " + library.string()))
      << session->Log();
  EXPECT_EQ(LogCount(*session, "DLC page: asking the desktop's chooser for a folder"), 1u);
  EXPECT_EQ(LogCount(*session, "DLC page: choosing a folder in"), 0u);  // not its own
  ASSERT_TRUE(
      WaitShown("card found (compact): " + library.string() + " | 1 packages, 1 for this game"))
      << session->Log();
  // A folder was asked for, under the choose button's name.
  EXPECT_EQ(ReadBytes(portal.requests), "Choose folder\xE2\x80\xA6|1\n");
}

}  // namespace
