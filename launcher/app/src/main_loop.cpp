// The main loop's passes: a pass takes the events, draws a frame only when
// something on screen changes, and otherwise sleeps in the wait for events;
// the watchdog hears it on every pass.
#include "main_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include <imgui.h>

#include "launcher/app/entry.h"
#include "launcher/controls/gamepads.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/watchdog.h"

namespace launcher::main_loop {

// Whether a controller's navigation input or face button is held.
bool AnyGamepadNavButtonHeld();
// Notes that the loop took its events: the window answers the desktop.
void EventsTaken();

namespace {

// [SECTION] Gamepads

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

// For tests only: the loop held on purpose, once, as a hung launcher's is.
void HoldLoopForTest(Loop& loop) {
  if (loop.hold_loop_ms <= 0 || !loop.shown) return;
  LogLine("test: the main loop holds for %d ms", loop.hold_loop_ms);
  SDL_Delay(static_cast<Uint32>(loop.hold_loop_ms));
  loop.hold_loop_ms = 0;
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

}  // namespace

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

}  // namespace launcher::main_loop
