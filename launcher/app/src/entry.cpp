// The launcher's entry and main loop.  Everything here runs on the main
// thread; the only other threads are the watchdog and the App's tasks.
#include "launcher/app/entry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/app/app.h"
#include "launcher/app/command_line.h"
#include "launcher/app/errors.h"
#include "launcher/app/game_process.h"
#include "launcher/controls/gamepads.h"
#include "launcher/log.h"
#include "launcher/options/options_file.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/updates/http_client.h"
#include "launcher/watchdog.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace launcher {
namespace {

constexpr uint32_t kBackground = 0xff100e0e;
constexpr int kHiddenWaitMs = 60000;
// The longest wait for an event while the window shows: the watchdog hears
// the loop at least this often, drawn or not.
constexpr int kBeatWaitMs = 1000;
// Frames drawn after input or the end of an animation or task, for ImGui's
// layout and hover state to settle on what changed: a keyboard or pad move
// lands on its item a frame after the key, and the list scrolls to it the
// frame after that, so three frames show where a move ends.
constexpr int kSettleFrames = 3;
// The most frames a key press waits for the focus an earlier press sent on
// its way (see PressWaits); the press goes on then wherever the focus is.
constexpr int kPressWaitFrames = 12;

// [SECTION] Gamepads

std::string OsVersion() {
  return platform::SystemVersion();
}

uint64_t NowMs() {
  return SDL_GetTicks64();
}

bool AnyGamepadNavButtonHeld() {
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiNavInput inputs[] = {
      ImGuiNavInput_DpadUp,      ImGuiNavInput_DpadDown,   ImGuiNavInput_DpadLeft,
      ImGuiNavInput_DpadRight,   ImGuiNavInput_Activate,   ImGuiNavInput_Cancel,
      ImGuiNavInput_Input,       ImGuiNavInput_FocusPrev,  ImGuiNavInput_FocusNext,
      ImGuiNavInput_LStickUp,    ImGuiNavInput_LStickDown, ImGuiNavInput_LStickLeft,
      ImGuiNavInput_LStickRight,
  };
  for (ImGuiNavInput input : inputs)
    if (io.NavInputs[input] > 0.0f) return true;
  // X drives no navigation input (it is only a prompt) but is a face button.
  return PadButtonDown(PadButton::kFaceLeft) || PadButtonDown(PadButton::kStart) ||
         PadButtonDown(PadButton::kBack);
}

std::string HeldPadButtons() {
  static const char* const kNames[] = {"A",        "B",         "X",      "Y",      "LB",
                                       "RB",       "Back",      "Start",  "DpadUp", "DpadDown",
                                       "DpadLeft", "DpadRight", "LStick", "RStick"};
  std::string held;
  for (int i = 0; i < static_cast<int>(PadButton::kCount); ++i) {
    if (!PadButtonDown(static_cast<PadButton>(i))) continue;
    if (!held.empty()) held += ", ";
    held += kNames[i];
  }
  return held;
}

bool QuietEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_JOYBATTERYUPDATED:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERSENSORUPDATE:
    case SDL_SENSORUPDATE:
      return true;
    default:
      return false;
  }
}

struct Loop {
  SDL_Window* window = nullptr;
  float dpi_scale = 1.0f;
  float ui_scale = 0.0f;
  std::unique_ptr<App> app;
  std::vector<std::string> arguments;
  std::filesystem::path program_folder;
  WindowConnection* display = nullptr;

  GameProcess game;
  uint64_t game_start_ms = 0;
  bool hidden = false;
  uint64_t return_ms = 0;
  bool first_input_pending = false;
  bool held_logged = false;
  bool nav_armed = false;
  int settle_frames = kSettleFrames;
  // Events not handed on yet: those that would undo, before ImGui's next
  // frame, a key change it has not seen (ImGui reads key state once a frame).
  std::deque<SDL_Event> queued_events;
  // Frames drawn since the last key or mouse button press was handed on, and
  // how many the press at the head of the queue has waited.
  int frames_since_press = kSettleFrames;
  int press_waited = 0;
  uint64_t last_draw_ms = 0;
  uint64_t last_input_ms = 0;
  // Whether the last frame drew a text cursor blinking (false: steady).
  bool cursor_blinking = true;
  uint64_t diag_start_ms = 0;
  uint32_t diag_frames = 0;
  std::map<uint32_t, uint32_t> diag_events;
  std::map<int, bool> axes_out;
  int logged_page = 12;
  bool shown = false;
  // For tests only: how long the first pass after the window shows holds
  // still without taking its events (--launcher_test_hold_loop_ms=).
  int hold_loop_ms = 0;
};

// [SECTION] The window's answer to the watchdog

// Steady-clock nanoseconds of the last time the main loop took its events
// (or was busy supervising the game, when the launcher is hidden); 0 before
// the first pass.
std::atomic<int64_t> g_events_taken{0};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void EventsTaken() {
  g_events_taken.store(SteadyNowNs(), std::memory_order_relaxed);
}

// The window stops answering, as the desktop sees it, when its events have
// not been taken for 5 s.
bool WindowHung() {
  constexpr int64_t kHungAfter = int64_t{5'000'000'000};
  const int64_t taken = g_events_taken.load(std::memory_order_relaxed);
  return taken != 0 && SteadyNowNs() - taken >= kHungAfter;
}

// For tests only: the loop held on purpose, once, as a hung launcher's is.
void HoldLoopForTest(Loop& loop) {
  if (loop.hold_loop_ms <= 0 || !loop.shown) return;
  LogLine("test: the main loop holds for %d ms", loop.hold_loop_ms);
  SDL_Delay(static_cast<Uint32>(loop.hold_loop_ms));
  loop.hold_loop_ms = 0;
}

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

void ToggleFullscreen(Loop& loop) {
  const bool on = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  LogLine("fullscreen %s", on ? "on" : "off");
  SDL_SetWindowFullscreen(loop.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  if (!EnvFlagIsOne("SteamDeck") && !EnvFlagIsOne("SteamGamepadUI")) {
    loop.app->options().launcher_ui_fullscreen = on;
    WriteOptionsFile(loop.app->options());
  }
}

// Handles one event; returns whether it counts as activity.
bool HandleEvent(Loop& loop, const SDL_Event& event) {
  App& app = *loop.app;
  ++loop.diag_events[event.type];
  if (event.type == SDL_JOYAXISMOTION || event.type == SDL_CONTROLLERAXISMOTION) {
    const bool joystick = event.type == SDL_JOYAXISMOTION;
    const int which = joystick ? event.jaxis.which : event.caxis.which;
    const int axis = joystick ? event.jaxis.axis : event.caxis.axis;
    const int value = joystick ? event.jaxis.value : event.caxis.value;
    const int key = (which << 8) | axis | (joystick ? 0x80 : 0);
    const bool out = value > 8000 || value < -8000;
    bool& was = loop.axes_out[key];
    const bool changed = out != was;
    was = out;
    if (!changed) return false;
  }
  if (QuietEvent(event)) return false;
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_MINIMIZED:
        LogLine("window %s", "minimized");
        break;
      case SDL_WINDOWEVENT_RESTORED:
        LogLine("window %s", "restored");
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        LogLine("focus back");
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        LogLine("focus lost");
        break;
      default:
        break;
    }
  }
  if (event.type == SDL_JOYDEVICEADDED || event.type == SDL_CONTROLLERDEVICEADDED ||
      event.type == SDL_CONTROLLERDEVICEREMOVED) {
    RefreshGamepads();
    if (event.type != SDL_JOYDEVICEADDED) {
      const bool added = event.type == SDL_CONTROLLERDEVICEADDED;
      const char* name = added ? SDL_GameControllerNameForIndex(event.cdevice.which) : nullptr;
      LogLine("controller %s: %s", added ? "connected" : "disconnected",
              name ? OneLineText(name).c_str() : "?");
    }
  }
  if (loop.first_input_pending && !app.game_running()) {
    const char* what = nullptr;
    if (event.type == SDL_KEYDOWN) what = "a key";
    if (event.type == SDL_MOUSEBUTTONDOWN) what = "a mouse button";
    if (event.type == SDL_MOUSEWHEEL) what = "the mouse wheel";
    if (event.type == SDL_CONTROLLERBUTTONDOWN) what = "a controller button";
    if (what != nullptr) {
      loop.first_input_pending = false;
      const bool focus = (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
      LogLine("first input after the game, %.1f s after it: %s, the window %s",
              (NowMs() - loop.return_ms) / 1000.0, what,
              focus ? "with the keyboard focus" : "without the keyboard focus");
    }
  }
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    Presenter::Resize(event.window.data1, event.window.data2);
  }
  if (app.game_running()) return true;
  if (event.type == SDL_QUIT) {
    LogLine("closing: %s", "the system asked");
    app.set_request(kRequestClose);
    return true;
  }
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
    LogLine("closing: %s", "the window was closed");
    app.set_request(kRequestClose);
    return true;
  }
  if (event.type == SDL_KEYDOWN && !event.key.repeat && !app.assignment_in_progress() &&
      !app.calibrating()) {
    const SDL_Keycode key = event.key.keysym.sym;
    if (key == SDLK_F11 ||
        ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (event.key.keysym.mod & KMOD_ALT) != 0)) {
      ToggleFullscreen(loop);
      return true;
    }
  }
  if (!app.RouteInput(event)) ImGuiSdlProcessEvent(event);
  return true;
}

void DrawPass(Loop& loop) {
  App& app = *loop.app;
  int w = 0, h = 0;
  SDL_GetWindowSize(loop.window, &w, &h);
  const float scale = UiScaleForWindow(w, h);
  if (scale != loop.ui_scale) {
    loop.ui_scale = scale;
    SetUiScale(scale);
    ClearUiCaches();
  }
  if (!loop.nav_armed) {
    if (!AnyGamepadButtonDown()) {
      loop.nav_armed = true;
    } else if (!loop.held_logged && loop.return_ms != 0 && NowMs() - loop.return_ms > 3000) {
      loop.held_logged = true;
      LogLine("the controller does not navigate yet: %s held", HeldPadButtons().c_str());
    }
  }
  if (app.page() != loop.logged_page) {
    loop.logged_page = app.page();
    LogLine("page: %s", PageName(app.page()));
  }
  ImGuiIO& io = ImGui::GetIO();
  const bool pad_nav = loop.nav_armed && !app.assignment_in_progress() && !app.calibrating() &&
                       !app.release_buttons_first() && !app.game_running();
  if (pad_nav) {
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  } else {
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  }
  loop.cursor_blinking = TextCursorFrames::Blinks(NowMs(), loop.last_input_ms);
  io.ConfigInputTextCursorBlink = loop.cursor_blinking;
  Presenter::NewImGuiFrame();
  app.Frame(w, h);
  Presenter::Clear(kBackground);
  Presenter::RenderImGui();
  Presenter::Present();
  if (loop.frames_since_press < kSettleFrames) ++loop.frames_since_press;
  loop.last_draw_ms = NowMs();
  ++loop.diag_frames;
}

void FrameRateDiagnostic(Loop& loop) {
  const uint64_t now = NowMs();
  if (now - loop.diag_start_ms < 10000) return;
  if (loop.diag_frames > 300) {
    std::string events;
    for (const auto& [type, count] : loop.diag_events)
      events += FormatText("%s0x%X x%u", events.empty() ? "" : ", ", type, count);
    const std::string busy = loop.app->BusyReason();
    LogLine(
        "drawing all the time: %u frames in %.1f s; busy: %s; a controller held: %s; events "
        "(SDL type x count): %s",
        loop.diag_frames, (now - loop.diag_start_ms) / 1000.0, busy.empty() ? "no" : busy.c_str(),
        AnyGamepadNavButtonHeld() ? "yes" : "no", events.empty() ? "none" : events.c_str());
  }
  loop.diag_start_ms = now;
  loop.diag_frames = 0;
  loop.diag_events.clear();
}

// Whether something on screen moves without input: an animation, a task's
// progress, a held controller button, or frames still settling.
bool FrameWanted(const Loop& loop) {
  return !loop.shown || loop.settle_frames > 0 || !loop.queued_events.empty() ||
         loop.app->IsActive() || AnyGamepadNavButtonHeld();
}

// When the next frame is due without input or activity; 0 for none.
uint64_t NextFrameDueMs(const Loop& loop) {
  if (!ImGui::GetIO().WantTextInput) return 0;
  return TextCursorFrames::NextDueMs(NowMs(), loop.last_input_ms, loop.last_draw_ms,
                                     loop.cursor_blinking);
}

// Waits for an event, the next due frame or the watchdog's beat, whichever
// comes first.
void WaitForWork(const Loop& loop) {
  int timeout = kBeatWaitMs;
  if (const uint64_t due = NextFrameDueMs(loop); due != 0) {
    const uint64_t now = NowMs();
    timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, kBeatWaitMs));
  }
  if (timeout > 0) SDL_WaitEventTimeout(nullptr, timeout);
}

// Whether a key press must wait before it is handed on: the frames after
// the previous press have not yet shown where that one led.  A move lands on
// its item a frame after its key, a move into another list or panel asks for
// the focus a frame after that, and the item takes it when it is next drawn;
// a press before then would act on the item the focus is leaving (Down, then
// Enter, would press the row Down left).  Typing into a text field moves no
// focus and never waits.
bool PressWaits(const Loop& loop, const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN || event.key.repeat != 0) return false;
  if (ImGui::GetIO().WantTextInput) return false;
  const bool settling = loop.frames_since_press < kSettleFrames || FocusRequestPending();
  return settling && loop.press_waited < kPressWaitFrames;
}

// Hands the queued events on in order, up to the first one that would undo
// a key change of this frame, or a key press that must wait for the previous
// one's frames; that one and those after it wait for a later frame, so that
// a press and its release arriving together are both seen and each press
// acts where the one before it led.  Returns whether any counted as
// activity.
bool HandleQueuedEvents(Loop& loop) {
  App& app = *loop.app;
  std::array<int8_t, SDL_NUM_SCANCODES> key_set{};  // 0: unchanged, 1: down, -1: up
  bool activity = false;
  while (!loop.queued_events.empty()) {
    const SDL_Event event = loop.queued_events.front();
    if (PressWaits(loop, event)) {
      ++loop.press_waited;
      break;
    }
    if ((event.type == SDL_KEYDOWN && event.key.repeat == 0) || event.type == SDL_MOUSEBUTTONDOWN) {
      loop.frames_since_press = 0;
      loop.press_waited = 0;
    }
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const int scancode = event.key.keysym.scancode;
      const int8_t state = event.type == SDL_KEYDOWN ? 1 : -1;
      if (scancode >= 0 && scancode < SDL_NUM_SCANCODES) {
        if (key_set[scancode] == -state) break;
        key_set[scancode] = state;
      }
    }
    loop.queued_events.pop_front();
    activity = HandleEvent(loop, event) || activity;
    if (app.request() == kRequestClose && !app.game_running() &&
        (event.type == SDL_QUIT || event.type == SDL_WINDOWEVENT)) {
      break;
    }
  }
  return activity;
}

// One pass; false when the loop ends.  A pass draws a frame only when
// something on screen changes; otherwise it sleeps in the wait for events.
bool Pass(Loop& loop) {
  App& app = *loop.app;
  Watchdog::Beat();
  Watchdog::SetModal(app.game_running());
  if (app.request() == kRequestPlay) {
    // Nothing on the road to the game may end the launcher: what goes wrong
    // is shown and the launcher stays.
    try {
      PlayRoad(loop);
    } catch (const std::exception& error) {
      PlayRoadFailed(loop, error.what());
    } catch (...) {
      PlayRoadFailed(loop, "the game could not be started");
    }
  }
  if (app.game_running()) EventsTaken();  // hidden: the game's window answers
  if (app.game_running() && !Supervise(loop)) return true;

  HoldLoopForTest(loop);
  if (!FrameWanted(loop)) WaitForWork(loop);
  SDL_Event event;
  while (SDL_PollEvent(&event))
    loop.queued_events.push_back(event);
  EventsTaken();
  const bool activity = HandleQueuedEvents(loop);
  if (app.request() == kRequestClose || app.request() == kRequestRelaunch) return false;
  if (activity) {
    loop.settle_frames = kSettleFrames;
    loop.last_input_ms = NowMs();
  }
  const uint64_t due = NextFrameDueMs(loop);
  if (!activity && !FrameWanted(loop) && (due == 0 || NowMs() < due)) return true;
  if (SDL_GetWindowFlags(loop.window) & SDL_WINDOW_MINIMIZED) {
    SDL_WaitEventTimeout(nullptr, 100);
    return true;
  }
  // An animation or a task that ends still gets the frames that show its end.
  if (app.IsActive()) {
    loop.settle_frames = kSettleFrames;
  } else if (loop.settle_frames > 0) {
    --loop.settle_frames;
  }
  DrawPass(loop);
  FrameRateDiagnostic(loop);
  if (!loop.shown) {
    loop.shown = true;
    SDL_ShowWindow(loop.window);
    SDL_RaiseWindow(loop.window);
  }
  return true;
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

// [SECTION] Helpers

float DpiScale(float dpi) {
  if (!(dpi >= 24.0f && dpi <= 960.0f)) return 1.0f;
  return dpi / 96.0f;
}

WindowSize InitialWindowSize(int saved_width, int saved_height, float s, int work_width,
                             int work_height) {
  int points_w = saved_width, points_h = saved_height;
  if (points_w < 1 || points_h < 1) points_w = 1280, points_h = 760;
  const double pw = points_w * static_cast<double>(s);
  const double ph = points_h * static_cast<double>(s);
  const double f = std::min({1.0, 0.92 * work_width / pw, 0.92 * work_height / ph});
  WindowSize size;
  size.width = static_cast<int>(
      std::max(std::trunc(pw * f), std::trunc(std::min<double>(work_width, 1000.0 * s))));
  size.height = static_cast<int>(
      std::max(std::trunc(ph * f), std::trunc(std::min<double>(work_height, 600.0 * s))));
  return size;
}

void StoreWindowGeometry(SDL_Window* window, float dpi_scale, Options& options) {
  if (window == nullptr) return;
  const uint32_t flags = SDL_GetWindowFlags(window);
  options.launcher_ui_maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  // A borderless window stands in for fullscreen where no window manager runs.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED |
               SDL_WINDOW_MAXIMIZED | SDL_WINDOW_BORDERLESS)) {
    return;
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  options.launcher_ui_width = static_cast<int32_t>(std::lround(w / dpi_scale));
  options.launcher_ui_height = static_cast<int32_t>(std::lround(h / dpi_scale));
}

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
