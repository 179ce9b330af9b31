// The launcher's pipeline preparation end to end, with a fake game program
// that prepares (when given the preparation option) or plays: the first Play
// shows the Compiling shaders page, whose bar follows the progress file, and
// then starts the game; the next Play starts it at once, as the marker the
// run left matches; a changed program file asks for the preparation again,
// and Skip (Escape) ends that run and plays on.
#include <X11/keysym.h>

#include "app_test_support.h"
#include "launcher/game_files/pipelines.h"
#include "launcher_session.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::Count;
using launcher_test::WaitFor;

// The longest row of accent-coloured pixels: the progress bar's fill (the
// title's letters, in the same colour, are far shorter).
int LongestAccentRun(const launcher::RgbaImage& image) {
  int longest = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    int run = 0;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
      const bool accent =
          std::abs(p[0] - 0xff) < 12 && std::abs(p[1] - 0x6a) < 12 && std::abs(p[2] - 0x1a) < 12;
      run = accent ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

TEST(LauncherPipelines, PreparesBeforeThePlayThatNeedsItAndSkipPlaysOn) {
  launcher_test::TempProgramFolder folder;
  launcher_test::LauncherSession session(folder.path);
  ASSERT_EQ(session.Problem(), "");
  const fs::path tests = fs::path(CORVANE_BIN_DIR) / "tests";
  // One program for both runs, as the game program is.
  const fs::path program = folder.path / "corvane";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in "
                            "--cindral_prepare_pipelines=*) exec '"
                         << (tests / "fake_preparer").string() << "' \"$@\";; esac; done\nexec '"
                         << (tests / "fake_game").string() << "' \"$@\"\n";
  fs::permissions(program, fs::perms::owner_all);
  // Pipelines stored by earlier play, never prepared.
  const fs::path cache = launcher::RendererCacheFolder(folder.path);
  fs::create_directories(cache);
  std::ofstream(cache / "3C710D2E.pipelines") << "KZPS";
  fs::create_directories(folder.path / "data");
  const std::vector<std::string> stamps = launcher::VulkanDeviceStamps();
  ASSERT_FALSE(stamps.empty());
  const fs::path marker = cache / "3C710D2E.prepared";
  const fs::path go1 = folder.path / "go1", go2 = folder.path / "go2";
  const fs::path note = folder.path / "note.txt", exit_file = folder.path / "exit";
  ASSERT_TRUE(
      session.Start({"--game_data_root=" + (folder.path / "data").string(),
                     "--note=" + note.string(), "--exit_when=" + exit_file.string(),
                     "--line=starting:0:0", "--line=compiling:1:4", "--line=@" + go1.string(),
                     "--line=compiling:3:4", "--line=@" + go2.string(), "--line=done:4:4",
                     "--marker=" + marker.string() + ":cindral prepared 1|file " +
                         launcher::FileStamp(program) + " corvane|driver " + stamps.back()}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();

  // Play: the page, its bar at a quarter, then at three quarters.
  ASSERT_TRUE(session.PressKey(XK_Return, [&] {
    return Count(session.Log(), "pipelines: compiling them first: ") > 0;
  })) << session.Log();
  EXPECT_TRUE(session.WaitForLog("pipelines: no preparation stamp yet")) << session.Log();
  // The page shows the run's counts (its bar: the accent colour's longest
  // row), and the game waits for the preparation.
  EXPECT_TRUE(WaitFor([&] { return LongestAccentRun(session.Screenshot()) > 100; }))
      << "no progress bar";
  std::ofstream(go1) << "";
  EXPECT_FALSE(fs::exists(note));  // the game waits for the preparation
  std::ofstream(go2) << "";
  EXPECT_TRUE(session.WaitForLog("pipelines: compiled after ")) << session.Log();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(note); })) << "the game did not start";
  EXPECT_TRUE(session.WaitForLog("the game runs (process")) << session.Log();
  std::ofstream(exit_file) << "";
  EXPECT_TRUE(session.WaitForLog("the game exited")) << session.Log();
  EXPECT_TRUE(session.WaitShown());
  fs::remove(exit_file);

  // The next Play: the marker matches, the game starts at once.
  ASSERT_TRUE(session.PressKey(XK_Return, [&] {
    return Count(session.Log(), "the game runs (process") > 1;
  })) << session.Log();
  EXPECT_EQ(Count(session.Log(), "pipelines: compiling them first: "), 1u) << session.Log();
  std::ofstream(exit_file) << "";
  EXPECT_TRUE(session.WaitForLog("the game exited", 2)) << session.Log();
  EXPECT_TRUE(session.WaitShown());
  fs::remove(exit_file);

  // The program changed: prepared again; Escape skips, and the game starts.
  fs::remove(go1);
  fs::remove(go2);
  fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(5));
  ASSERT_TRUE(session.PressKey(XK_Return, [&] {
    return Count(session.Log(), "pipelines: compiling them first: ") > 1;
  })) << session.Log();
  EXPECT_TRUE(session.WaitForLog("pipelines: corvane changed since the last preparation"))
      << session.Log();
  EXPECT_TRUE(session.PressKey(XK_Escape, [&] {
    return Count(session.Log(), "pipelines: skipped by the player after ") > 0;
  })) << session.Log();
  EXPECT_TRUE(session.WaitForLog("the game runs (process", 3)) << session.Log();
  std::ofstream(exit_file) << "";
  EXPECT_TRUE(session.WaitForLog("the game exited", 3)) << session.Log();
}

}  // namespace
