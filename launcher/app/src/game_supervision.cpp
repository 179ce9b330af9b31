// The road from Play to the running game, and its supervision: the launcher
// hides once the game's window shows, wakes on the game's end or any input,
// and comes back to the front when the game has exited.
#include <system_error>

#include <imgui.h>

#include "launcher/app/command_line.h"
#include "launcher/app/entry.h"
#include "launcher/app/errors.h"
#include "launcher/controls/gamepads.h"
#include "launcher/log.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"
#include "main_loop.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace launcher::main_loop {

void PlayRoad(Loop& loop) {
  App& app = *loop.app;
  StoreWindowGeometry(loop.window, loop.dpi_scale, app.options());
  if (!WriteOptionsFile(app.options())) {
    ShowErrorBox(FormatText(app.texts()[301], std::string(kOptionsFileName).c_str()));
  }
  const std::vector<std::string> game_arguments = GameArguments(loop.arguments);
  if (app.PreparePipelinesIfNeeded(game_arguments)) return;
  CloseGamepads();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  const std::filesystem::path program =
      loop.program_folder / platform::ProgramFileName(kGameProgramName);
  std::error_code error;
  const bool exists = std::filesystem::is_regular_file(program, error);
  bool started = false;
  if (!exists) {
    if (error && error != std::errc::no_such_file_or_directory) {
      ShowErrorBox(platform::ExecutableFolder().empty()
                       ? error.message()
                       : program.string() + ": " + error.message());
    } else {
      ShowErrorBox(FormatText(app.texts()[292], std::string(kGameProgramName).c_str(),
                              std::string(kLauncherName).c_str()));
    }
  } else {
    const std::string_view excluded[] = {kLauncherOptionPrefix};
    LogLine("Play: starting %s%s", program.string().c_str(),
            JoinCommandLineTail(loop.arguments, excluded).c_str());
    started = loop.game.Start(program, game_arguments);
  }
  if (started) {
    LogLine("the game runs (process %u)", loop.game.id);
    loop.game_start_ms = NowMs();
    app.OnGameStarted();
  } else {
    LogLine("the game did not start");
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    RefreshGamepads();
    app.OnGameEnded(0);
  }
}

// After an error that broke off the road to the game: shown, and the
// launcher as it was before Play.
void PlayRoadFailed(Loop& loop, const char* what) {
  ShowErrorBox(what);
  if (loop.app->game_running()) return;
  LogLine("the game did not start");
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  RefreshGamepads();
  loop.app->OnGameEnded(0);
}

// One pass's supervision; false when the pass ends here.
bool Supervise(Loop& loop) {
  App& app = *loop.app;
  app.TickPlaySession();
  const std::optional<int> exited = loop.game.Exited();
  if (!exited) {
    if (!loop.hidden) {
      if (FindGameWindow(loop.display, loop.game.id)) {
        LogLine("the game's window is on screen: the launcher hides");
        SDL_HideWindow(loop.window);
        loop.hidden = true;
      }
      return true;
    }
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Any activity on the window system's connection wakes the launcher.
    WaitForGameOrInput(loop.game, DisplayConnection(loop.display), kHiddenWaitMs);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return false;
  }
  const int code = *exited;
  LogLine("the game exited (code 0x%08X) after %.1f s", static_cast<uint32_t>(code),
          (NowMs() - loop.game_start_ms) / 1000.0);
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  RefreshGamepads();
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  ImGuiIO& io = ImGui::GetIO();
  io.ClearInputKeys();
  io.ClearInputCharacters();
  for (bool& down : io.MouseDown)
    down = false;
  app.OnGameEnded(code);
  if (loop.hidden) {
    SDL_ShowWindow(loop.window);
    loop.hidden = false;
  }
  // To the front with the keyboard: without a window manager to hand it
  // back, the focus the game's window had would otherwise go nowhere.
  SDL_RaiseWindow(loop.window);
  SDL_SetWindowInputFocus(loop.window);
  Presenter::RecreateSwapChain("back from the game");
  const bool focus = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  LogLine(
      "back: %s, %s",
      SDL_GetKeyboardFocus() == loop.window ? "in front" : "NOT in front (another window has it)",
      focus ? "with the keyboard focus" : "without the keyboard focus");
  LogLine("controllers %s: %s", "after the game", DescribeControllers().c_str());
  loop.return_ms = NowMs();
  loop.first_input_pending = true;
  loop.held_logged = false;
  loop.nav_armed = false;
  loop.queued_events.clear();
  loop.settle_frames = kSettleFrames;
  return true;
}

}  // namespace launcher::main_loop
