#include "launcher/app/errors.h"

#include <SDL.h>

#include "launcher/app/navigation.h"
#include "launcher/log.h"
#include "launcher/watchdog.h"

namespace launcher {

void ShowErrorBox(const std::string& text) {
  // One line, whatever the text holds (names from the shared store among it).
  LogLine("error shown: %s", OneLogLine(text).c_str());
  Watchdog::SetModal(true);
  const int shown = SDL_ShowSimpleMessageBox(
      SDL_MESSAGEBOX_ERROR, std::string(kLauncherName).c_str(), text.c_str(), nullptr);
  Watchdog::SetModal(false);
  // The log still has the text where no box could be shown.
  if (shown != 0) LogLine("the error box could not be shown: %s", SDL_GetError());
}

}  // namespace launcher
