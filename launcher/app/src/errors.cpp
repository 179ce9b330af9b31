#include "launcher/app/errors.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "launcher/app/app.h"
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

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (size > 0) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(args);
  return text;
}

}  // namespace launcher
