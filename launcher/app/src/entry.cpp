// The launcher's entry: the start-up in a fixed order (the log, SDL, the
// options, the window, the watchdog, the presenter and ImGui, the App), the
// main loop's passes until it ends, and the close path.
#include "launcher/app/entry.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/app/app.h"
#include "launcher/app/command_line.h"
#include "launcher/app/errors.h"
#include "launcher/app/game_process.h"
#include "launcher/controls/gamepads.h"
#include "launcher/log.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"
#include "launcher/updates/http_client.h"
#include "launcher/watchdog.h"
#include "main_loop.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace launcher {
namespace {

using main_loop::Loop;
using main_loop::NowMs;
using main_loop::Pass;
using main_loop::WindowHung;

std::string OsVersion() {
  return platform::SystemVersion();
}

int ClosePath(Loop& loop) {
  App& app = *loop.app;
  const bool relaunch = app.request() == kRequestRelaunch;
  LogLine(relaunch ? "closing for the new version" : "closing");
  Watchdog::MarkClosing();
  StoreWindowGeometry(loop.window, loop.dpi_scale, app.options());
  LogLine(WriteOptionsFile(app.options()) ? "options saved" : "the options could not be saved");
  GameProcess new_launcher;
  bool started = false;
  if (relaunch) {
    started = new_launcher.Start(loop.program_folder / kLauncherProgramName,
                                 RelaunchArguments(loop.arguments));
  }
  loop.game.Kill();
  app.WaitForTasksOnClose();
  app.ReleaseTextures();
  ClearUiCaches();
  Presenter::ShutdownImGui();
  ImGui::DestroyContext();
  Presenter::Release();
  LogLine("closing: ImGui and the presenter done");
  CloseGamepads();
  SDL_DestroyWindow(loop.window);
  SDL_Quit();
  LogLine("closed");
  int code = 0;
  // The new launcher is tied to this process: it would end with it.
  if (started) code = new_launcher.Wait();
  loop.app.reset();
  Watchdog::Stop();
  return code;
}

}  // namespace

// [SECTION] Entry

int RunLauncher(int argc, char** argv) {
  Loop loop;
  for (int i = 1; i < argc; ++i)
    loop.arguments.emplace_back(argv[i]);
  loop.program_folder = platform::ExecutableFolder();
  loop.hold_loop_ms = std::atoi(ReadCommandLineValue(loop.arguments, kTestHoldLoopOption).c_str());
  StartLauncherLog(loop.program_folder);
  LogLine("%s %s, %s %s, Linux %s", std::string(kLauncherName).c_str(),
          std::string(kLauncherWriterVersion).c_str(), std::string(kGameProgramName).c_str(),
          std::string(kLauncherVersion).c_str(), OsVersion().c_str());
  LogLine("folder: %s", loop.program_folder.string().c_str());
  const std::string_view none[] = {"\x01"};
  const std::string tail = JoinCommandLineTail(loop.arguments, none);
  if (!tail.empty()) LogLine("arguments:%s", tail.c_str());

  // Video first: the options read the monitors through SDL, which then
  // keeps the display connection it opened for the window.  Were it closed
  // in between, an X server with no other client would reset, and the
  // window's connection could fail and fall to an off-screen driver.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    ShowErrorBox(SDL_GetError());
    return 1;
  }
  LogLine("video: %s", SDL_GetCurrentVideoDriver());
  Options options = LoadOptions(loop.program_folder);
  const int language = LauncherLanguage(options.launcher_language);
  SDL_Rect work{0, 0, 1280, 760};
  SDL_GetDisplayUsableBounds(0, &work);
  float ddpi = 0.0f;
  loop.dpi_scale = SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 ? DpiScale(ddpi) : 1.0f;
  const WindowSize size = InitialWindowSize(options.launcher_ui_width, options.launcher_ui_height,
                                            loop.dpi_scale, work.w, work.h);
  const bool fullscreen = options.launcher_ui_fullscreen || EnvFlagIsOne("SteamDeck") ||
                          EnvFlagIsOne("SteamGamepadUI") || work.w < 1000 * loop.dpi_scale ||
                          work.h < 600 * loop.dpi_scale;
  // Fullscreen from the start: the window is made at the display's size,
  // also where no window manager would resize it later.
  loop.window =
      SDL_CreateWindow(std::string(kLauncherName).c_str(), SDL_WINDOWPOS_UNDEFINED,
                       SDL_WINDOWPOS_UNDEFINED, size.width, size.height,
                       SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                           SDL_WINDOW_OPENGL | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (loop.window == nullptr) {
    ShowErrorBox(SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_SetWindowPosition(loop.window, work.x + (work.w - size.width) / 2,
                        work.y + (work.h - size.height) / 2);
  const int min_w = std::min(work.w, static_cast<int>(1000 * loop.dpi_scale));
  const int min_h = std::min(work.h, static_cast<int>(600 * loop.dpi_scale));
  SDL_SetWindowMinimumSize(loop.window, min_w, min_h);
  if (options.launcher_ui_maximized) SDL_MaximizeWindow(loop.window);
  loop.display = WindowDisplay(loop.window);
  if (fullscreen && !WindowManagerRunning(loop.display)) {
    // Nothing would give the window the display's size: it takes it itself.
    SDL_Rect bounds{0, 0, size.width, size.height};
    SDL_GetDisplayBounds(0, &bounds);
    SDL_SetWindowFullscreen(loop.window, 0);
    SDL_SetWindowBordered(loop.window, SDL_FALSE);
    SDL_SetWindowPosition(loop.window, bounds.x, bounds.y);
    SDL_SetWindowSize(loop.window, bounds.w, bounds.h);
  }
  LogLine("window %dx%d on a %dx%d work area at %.0f %%%s%s", size.width, size.height, work.w,
          work.h, 100.0 * loop.dpi_scale, fullscreen ? ", fullscreen" : "",
          options.launcher_ui_maximized ? ", maximized" : "");

  WatchdogSetup watchdog;
  watchdog.window_hung = WindowHung;
  Watchdog::Start(std::move(watchdog));
  if (!Presenter::Create(loop.window)) {
    ShowErrorBox(std::string(kLauncherName) + " needs OpenGL 3, which could not be started.");
    SDL_DestroyWindow(loop.window);
    SDL_Quit();
    Watchdog::Stop();
    return 1;
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The kit draws its own focus ring.
  ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  if (!LoadFonts()) {
    ShowErrorBox(std::string(kLauncherName) + ": the fonts are missing from the executable.");
    Watchdog::Stop();
    return 1;
  }
  if (!Presenter::InitImGui()) {
    ShowErrorBox(std::string(kLauncherName) + " needs OpenGL 3, which could not be started.");
    Watchdog::Stop();
    return 1;
  }
  loop.app = std::make_unique<App>(std::move(options), language, loop.arguments);
  RefreshGamepads();
  LogLine("controllers %s: %s", "at the start", DescribeControllers().c_str());
  loop.diag_start_ms = NowMs();
  while (Pass(loop)) {
  }
  return ClosePath(loop);
}

}  // namespace launcher
