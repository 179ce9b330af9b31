// The main loop's state and its steps, shared by the entry's files: the
// start-up and the close path (entry.cpp), the passes that draw a frame only
// when something changes (main_loop.cpp), the events they hand on
// (loop_events.cpp) and the road to the game and its supervision
// (game_supervision.cpp).  Everything here runs on the main thread; the only
// other threads are the watchdog and the App's tasks.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/app/app.h"
#include "launcher/app/game_process.h"

namespace launcher::main_loop {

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

inline uint64_t NowMs() {
  return SDL_GetTicks64();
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

// [SECTION] The passes (main_loop.cpp)

// One pass; false when the loop ends.
bool Pass(Loop& loop);
// Whether the window has not taken its events for 5 s.
bool WindowHung();

// [SECTION] The events (loop_events.cpp)

// Hands the queued events on; returns whether any counted as activity.
bool HandleQueuedEvents(Loop& loop);

// [SECTION] The game (game_supervision.cpp)

// The road from Play to the running game.
void PlayRoad(Loop& loop);
// After an error that broke off the road to the game.
void PlayRoadFailed(Loop& loop, const char* what);
// One pass's supervision of the running game; false when the pass ends here.
bool Supervise(Loop& loop);

}  // namespace launcher::main_loop
