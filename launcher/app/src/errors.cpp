#include "launcher/app/errors.h"

#include <SDL.h>

#include <cstdlib>

#include "launcher/app/navigation.h"
#include "launcher/log.h"
#include "launcher/watchdog.h"

namespace launcher {

namespace {

// Whether a box has anywhere to appear. Without a display, SDL still forks a
// child to try its box helpers; a child of a threaded process that runs more
// than async-signal-safe calls can wait forever on a lock another thread held
// at the fork, and SDL waits for that child without a limit. Windows always
// has its desktop.
bool DisplayForBoxes() {
#if defined(_WIN32)
  return true;
#else
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 || set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

}  // namespace

void ShowErrorBox(const std::string& text) {
  // One line, whatever the text holds (names from the shared store among it).
  LogLine("error shown: %s", OneLogLine(text).c_str());
  // The log still has the text where no box could be shown.
  if (!DisplayForBoxes()) {
    LogLine("the error box could not be shown: no display");
    return;
  }
  Watchdog::SetModal(true);
  const int shown = SDL_ShowSimpleMessageBox(
      SDL_MESSAGEBOX_ERROR, std::string(kLauncherName).c_str(), text.c_str(), nullptr);
  Watchdog::SetModal(false);
  if (shown != 0) LogLine("the error box could not be shown: %s", SDL_GetError());
}

}  // namespace launcher
