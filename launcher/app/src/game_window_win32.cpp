// The game's window and the launcher's sleep on Windows: the game's windows
// are found among the desktop's top-level windows, and the sleep waits on
// the game's process handle and the thread's message queue at once.
#include <windows.h>

#include "launcher/app/game_process.h"

namespace launcher {
namespace {

struct Search {
  DWORD process_id;
  bool found;
};

BOOL CALLBACK AcceptWindow(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD owner_process = 0;
  GetWindowThreadProcessId(window, &owner_process);
  if (owner_process != search.process_id || !IsWindowVisible(window)) return TRUE;
  if (GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return TRUE;
  search.found = true;
  return FALSE;
}

}  // namespace

bool FindGameWindow(WindowConnection*, uint32_t process_id) {
  if (process_id == 0) return false;
  Search search{process_id, false};
  EnumWindows(&AcceptWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

WindowConnection* WindowDisplay(SDL_Window*) {
  return nullptr;
}

int DisplayConnection(WindowConnection*) {
  return -1;
}

bool WindowManagerRunning(WindowConnection*) {
  return true;
}

WakeReason WaitForGameOrInput(const GameProcess& game, int, int timeout_ms) {
  if (!game.Running()) return WakeReason::kGameEnded;
  const HANDLE process = reinterpret_cast<HANDLE>(game.process.handle);
  const DWORD woken =
      MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(timeout_ms), QS_ALLINPUT);
  if (woken == WAIT_OBJECT_0) return WakeReason::kGameEnded;
  if (woken == WAIT_OBJECT_0 + 1) return WakeReason::kInput;
  return WakeReason::kTimedOut;
}

}  // namespace launcher
