// The launcher with the real game program and the stand-in title: Play runs
// corvane from the launcher's folder, and the launcher is back when it ends.
#include "launcher_session.h"

#include <X11/keysym.h>

#include "app_test_support.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::Count;

TEST(LauncherGameRun, PlayRunsTheGameProgramAndComesBack) {
  const fs::path bin(CORVANE_BIN_DIR);
  ASSERT_TRUE(fs::exists(bin / "corvane")) << "the game program is not built";
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  for (const char* name : {"corvane", "libduvgpu-xenos.so"})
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
  EXPECT_NE(log.find("Play: starting " + (folder.path / "corvane").string()), std::string::npos)
      << log;
  EXPECT_NE(log.find("the game exited (code 0x00000000)"), std::string::npos) << log;
  // The game ran in the launcher's folder: its first start writes its
  // configuration there.
  EXPECT_TRUE(fs::exists(folder.path / "tamba.toml"));
}

}  // namespace
