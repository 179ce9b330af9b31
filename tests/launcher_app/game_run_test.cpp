// The launcher with the real game program and the stand-in title: Play runs
// corvane from the launcher's folder, and the launcher is back when it ends;
// a package turned on on the DLC page reaches the game, which reads it where
// it lies.
#include "launcher_session.h"

#include <X11/keysym.h>

#include <regex>

#include "app_test_support.h"
#include "launcher/dlc/dlc_library.h"
#include "launcher/game_files/user_data.h"
#include "package_writer/package_writer.h"
#include "page_test_support.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::Count;

#if defined(CORVANE_WINDOWS_BIN_DIR)
// The Windows build's programs under Wine, and the game's path as the
// launcher there names it.
const fs::path kBin(CORVANE_WINDOWS_BIN_DIR);
constexpr const char* kGameProgram = "corvane.exe";
constexpr const char* kGpuPlugin = "duvgpu-xenos.dll";
std::string GamePath(const fs::path& folder) {
  return test_support::WinePath(folder / kGameProgram);
}
#else
const fs::path kBin(CORVANE_BIN_DIR);
constexpr const char* kGameProgram = "corvane";
constexpr const char* kGpuPlugin = "libduvgpu-xenos.so";
std::string GamePath(const fs::path& folder) {
  return (folder / kGameProgram).string();
}
#endif

TEST(LauncherGameRun, PlayRunsTheGameProgramAndComesBack) {
  const fs::path bin = kBin;
  ASSERT_TRUE(fs::exists(bin / kGameProgram)) << "the game program is not built";
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  for (const char* name : {kGameProgram, kGpuPlugin})
    fs::copy_file(bin / name, folder.path / name);
  // The build's own stand-in game file, the version the build expects.
  fs::create_directories(folder.path / "assets");
  fs::copy_file(bin / "assets" / "default.xex", folder.path / "assets" / "default.xex");
  ASSERT_TRUE(session.Start({}));
  ASSERT_TRUE(session.WaitReady()) << "no launcher window with the keyboard\n" << session.Log();

  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return Count(session.Log(), "Play: ") > 0; }))
      << session.Log();
  ASSERT_TRUE(session.WaitForLog("the game exited")) << session.Log();
  EXPECT_TRUE(session.WaitShown()) << "the launcher did not come back";
  EXPECT_TRUE(session.PressKey(XK_Escape, [&] { return Count(session.Log(), "closing") > 0; }))
      << session.Log();
  EXPECT_EQ(session.WaitExit(), 0);

  const std::string log = session.Log();
  EXPECT_NE(log.find("Play: starting " + GamePath(folder.path)), std::string::npos) << log;
  EXPECT_NE(log.find("the game exited (code 0x00000000)"), std::string::npos) << log;
  // The game ran in the launcher's folder: its first start writes its
  // configuration there.
  EXPECT_TRUE(fs::exists(folder.path / "tamba.toml"));
}

// Under Wine only the start and the return are run.
#if !defined(CORVANE_WINDOWS_BIN_DIR)
TEST(LauncherGameRun, APackageTurnedOnOnTheDlcPageReachesTheGame) {
  const fs::path bin(CORVANE_BIN_DIR);
  ASSERT_TRUE(fs::exists(bin / "corvane")) << "the game program is not built";
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  for (const char* name : {"corvane", "libduvgpu-xenos.so"})
    fs::copy_file(bin / name, folder.path / name);
  fs::create_directories(folder.path / "assets");
  fs::copy_file(bin / "assets" / "default.xex", folder.path / "assets" / "default.xex");
  // The DLC folder holds a package of another game: it starts turned off.
  const fs::path library = folder.path / "dlc";
  fs::create_directories(library);
  launcher::fixtures::PackagePlan plan;
  plan.display_names = {u"Guest Song"};
  plan.title_id = 0x41560817;
  plan.entries = {{"songs.dta"}, {"song.mogg"}};
  ASSERT_TRUE(launcher::fixtures::WritePackage(library / "guest.pkg", plan));
  launcher::DlcLibraryFile file;
  file.folder = library;
  launcher::WriteDlcLibraryFile(folder.path, file);

  ASSERT_TRUE(session.Start({}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();
  ASSERT_TRUE(launcher_test::PressUntilLogged(session, XK_e, "page: DLC")) << session.Log();
  static const std::regex place(R"(row Guest Song off[^@]*switch @(\d+),(\d+))");
  std::smatch match;
  std::string log;
  ASSERT_TRUE(launcher_test::WaitFor([&] {
    log = session.Log();
    return std::regex_search(log, match, place);
  })) << session.Log();
  const int x = std::stoi(match[1]), y = std::stoi(match[2]);
  const fs::path list = launcher::ContentPackagesPath(folder.path);
  ASSERT_TRUE(launcher_test::Until([&] { launcher_test::ClickAt(session, x, y); },
                                   [&] {
                                     return launcher_test::ReadAll(list).find(
                                                (library / "guest.pkg").string()) !=
                                            std::string::npos;
                                   }))
      << session.Log();

  ASSERT_TRUE(launcher_test::PressUntilLogged(session, XK_Escape, "page: Play")) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, [&] { return Count(session.Log(), "Play: ") > 0; }))
      << session.Log();
  ASSERT_TRUE(session.WaitForLog("the game exited")) << session.Log();
  std::string game_log;
  for (const auto& entry : fs::directory_iterator(folder.path / "logs")) {
    if (!entry.path().filename().string().starts_with("launcher_"))
      game_log += launcher_test::ReadAll(entry.path());
  }
  EXPECT_NE(game_log.find("content: package " + (library / "guest.pkg").string() +
                          " (\"Guest Song\", title 41560817, 2 files) read where it lies"),
            std::string::npos)
      << game_log;
}
#endif

}  // namespace
