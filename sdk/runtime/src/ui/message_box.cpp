/*
 * Shows a message with SDL's message box, or hands it to an installed handler instead; if SDL
 * fails, the text goes to stderr.
 */
#include "duv/message_box.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace duv {
namespace {

std::mutex g_handler_mutex;
MessageBoxHandler g_handler;  // the test interface's; empty in the product

uint32_t SdlFlags(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::kError:
      return SDL_MESSAGEBOX_ERROR;
    case MessageBoxKind::kWarning:
      return SDL_MESSAGEBOX_WARNING;
    default:
      return SDL_MESSAGEBOX_INFORMATION;
  }
}

const char* Caption(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::kError:
      return "Error";
    case MessageBoxKind::kWarning:
      return "Warning";
    default:
      return "Information";
  }
}

}  // namespace

void ShowSimpleMessageBox(MessageBoxKind kind, std::string_view text) {
  MessageBoxHandler handler;
  {
    // Copy the handler and let go of the lock before calling it, so that it can itself install a
    // handler or show another message without deadlock.
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  MessageBoxRecord record{kind, std::string(text)};
  if (handler) {
    handler(record);
    return;
  }
  // SDL's message box works without SDL_Init; it fails without a display.
  if (SDL_ShowSimpleMessageBox(SdlFlags(kind), Caption(kind), record.text.c_str(), nullptr) != 0)
    std::fprintf(stderr, "%s: %s\n", Caption(kind), record.text.c_str());
}

// Handlers nest: each object puts back the one it replaced, so they must be destroyed in reverse
// order of creation.
ScopedMessageBoxHandler::ScopedMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  previous_ = std::exchange(g_handler, std::move(handler));
}

ScopedMessageBoxHandler::~ScopedMessageBoxHandler() {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(previous_);
}

}  // namespace duv
