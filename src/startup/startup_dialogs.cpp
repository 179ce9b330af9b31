// The game host's own message boxes, on SDL2 (which needs no initialisation
// for them).
#include <cstdio>
#include <string>

#include <SDL2/SDL.h>

#include "startup/startup.h"

namespace tamba {
namespace {

void PrintToStandardError(std::string_view caption, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
}

void ShowError(std::string_view caption, std::string_view text) {
  const std::string caption_text(caption);
  const std::string body(text);
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption_text.c_str(), body.c_str(), nullptr) !=
      0) {
    PrintToStandardError(caption, text);
  }
}

bool AskYesNo(std::string_view caption, std::string_view text) {
  const std::string caption_text(caption);
  const std::string body(text);
  enum : int { kNo = 0, kYes = 1 };
  // No is the default for Return and Escape alike: starting another
  // version of the game must be a deliberate choice.
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kNo,
       "No"},
      {0, kYes, "Yes"},
  };
  const SDL_MessageBoxData box = {
      SDL_MESSAGEBOX_WARNING, nullptr, caption_text.c_str(), body.c_str(), 2, buttons, nullptr};
  int chosen = kNo;
  if (SDL_ShowMessageBox(&box, &chosen) != 0) {
    PrintToStandardError(caption, text);
    return false;
  }
  return chosen == kYes;
}

}  // namespace

const StartupDialogs& SystemStartupDialogs() {
  static const StartupDialogs dialogs{&ShowError, &AskYesNo};
  return dialogs;
}

}  // namespace tamba
