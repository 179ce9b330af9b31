// The launcher with the real game program and the stand-in title: Play runs
// corvane from the launcher's folder, and the launcher is back when it ends.
#include "launcher_session.h"

#include <X11/keysym.h>

#include "app_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LauncherGameRun, PlayRunsTheGameProgramAndComesBack) {
  const fs::path bin(CORVANE_BIN_DIR);
  if (!fs::exists(bin / "corvane")) GTEST_SKIP() << "the game program is not built";
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  if (!session.Usable()) GTEST_SKIP() << "no X display with XTEST";
  for (const char* name : {"corvane", "libduvgpu-xenos.so"})
    fs::copy_file(bin / name, folder.path / name);
  // The build's own stand-in game file, the version the build expects.
  fs::create_directories(folder.path / "assets");
  fs::copy_file(bin / "assets" / "default.xex", folder.path / "assets" / "default.xex");
  ASSERT_TRUE(session.Start({}));
  ASSERT_TRUE(session.WaitShown(60s)) << "no launcher window";
  std::this_thread::sleep_for(1000ms);

  session.PressKey(XK_Return);
  ASSERT_TRUE(launcher_test::WaitFor(
      [&] { return session.Log().find("the game exited") != std::string::npos; }, 120s))
      << session.Log();
  EXPECT_TRUE(session.WaitShown(30s)) << "the launcher did not come back";
  std::this_thread::sleep_for(500ms);
  session.PressKey(XK_Escape);
  EXPECT_EQ(session.WaitExit(30s), 0);

  const std::string log = session.Log();
  EXPECT_NE(log.find("Play: starting " + (folder.path / "corvane").string()), std::string::npos)
      << log;
  EXPECT_NE(log.find("the game exited (code 0x00000000)"), std::string::npos) << log;
  // The game ran in the launcher's folder: its first start writes its
  // configuration there.
  EXPECT_TRUE(fs::exists(folder.path / "tamba.toml"));
}

}  // namespace
