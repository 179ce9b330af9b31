// The launcher's entry: start-up in a fixed order, the main loop that draws
// a frame only when something changes and supervises a running game, and the
// close path (with the start of the new launcher after an update).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "launcher/options/options.h"

namespace launcher {

// The process's exit code: 0 after a normal close, 1 when start-up failed,
// the new launcher's after a relaunch.
int RunLauncher(int argc, char** argv);

// Saves the window's size in points (divided by `dpi_scale`) and whether it
// is maximized; the size only of a window shown normally.
void StoreWindowGeometry(SDL_Window* window, float dpi_scale, Options& options);

// The scale of the launcher's monitor: its DPI over 96, so a 72-DPI monitor
// gets 0.75 and a 192-DPI one 2.  A DPI that no monitor has (unknown, 0,
// below 24 or above 960) counts as 96.
float DpiScale(float dpi);

// The launcher window's size in pixels for a saved size in points (0 = none),
// the DPI scale and the monitor's work area.
struct WindowSize {
  int width = 0;
  int height = 0;
};
WindowSize InitialWindowSize(int saved_width, int saved_height, float dpi_scale, int work_width,
                             int work_height);

// The frames a text field's cursor asks for while nothing else happens.  It
// blinks, a frame every 200 ms, for 10 s after the last input, as desktop
// toolkits blink theirs; then one frame shows it steadily and it asks for no
// more until the next input.
struct TextCursorFrames {
  static constexpr uint64_t kFrameMs = 200;
  static constexpr uint64_t kBlinkMs = 10000;

  // Whether the cursor blinks at `now_ms`.
  static bool Blinks(uint64_t now_ms, uint64_t last_input_ms) {
    return now_ms - last_input_ms < kBlinkMs;
  }
  // When the next frame is due (0 for none), given when the last one was
  // drawn and whether it showed the cursor blinking.
  static uint64_t NextDueMs(uint64_t now_ms, uint64_t last_input_ms, uint64_t last_draw_ms,
                            bool drew_blinking) {
    if (Blinks(now_ms, last_input_ms)) return last_draw_ms + kFrameMs;
    return drew_blinking ? now_ms : 0;
  }
};

}  // namespace launcher
