// Starting the game program as a child whose life is tied to the launcher's,
// seeing when its first window is on screen, and the launcher's sleep while
// the game runs.
//
// [SECTION] The game process
// [SECTION] The game's window
// [SECTION] Waiting while the game runs
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

struct SDL_Window;
#if defined(_WIN32)
// Windows needs no connection to its window system: it is null there.
struct WindowConnection;
#else
typedef struct _XDisplay Display;
using WindowConnection = Display;
#endif

namespace launcher {

// [SECTION] The game process

// One started program (the game, or the new launcher after an update).  The
// child leads a process group of its own and dies with the launcher, so the
// game never outlives it.
struct GameProcess {
  platform::ChildProcess process;
  uint32_t id = 0;

  GameProcess() = default;
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;
  // Ends a child still running, with its whole group.
  ~GameProcess();

  // Starts `executable` with `arguments` in the executable's folder.  On
  // failure the error is shown (and logged) and false returned.
  bool Start(const std::filesystem::path& executable, const std::vector<std::string>& arguments);
  bool Running() const { return process.Running(); }
  // The exit code once the child has ended (it is then let go); nothing while
  // it runs.  A child ended by a signal reports 128 + the signal.
  std::optional<int> Exited();
  // Waits until the child ends; its exit code, or -1 when it cannot be waited for.
  int Wait();
  // Ends the child and its group at once, and waits for it.
  void Kill();
};

// [SECTION] The game's window

// Whether the display shows a top-level window of the process (or of a
// process of its group) that is mapped and viewable, has no owner
// (WM_TRANSIENT_FOR) and is not a tool window (a utility, toolbar, menu,
// dock or splash type, or an override-redirect pop-up).  Windows: a visible
// top-level window of the process without owner and not a tool window
// (WS_EX_TOOLWINDOW).
bool FindGameWindow(WindowConnection* display, uint32_t process_id);

// The window system's connection of an SDL window (null when it is not on
// X11) and the connection's descriptor (-1 for none).
WindowConnection* WindowDisplay(SDL_Window* window);
int DisplayConnection(WindowConnection* display);

// Whether a window manager runs on the display (it names its check window
// on the root).  Without one nothing resizes a window made fullscreen.
// Windows always has one.
bool WindowManagerRunning(WindowConnection* display);

// [SECTION] Waiting while the game runs

enum class WakeReason {
  kGameEnded,  // the child ended (not yet waited for)
  kInput,      // something arrived on `input_fd`
  kTimedOut,
};

// Sleeps until the child ends, `input_fd` (the window system's connection,
// -1 for none) becomes readable, or `timeout_ms` passes.  Windows: until the
// child ends, a message arrives for the thread's windows, or the time passes.
WakeReason WaitForGameOrInput(const GameProcess& game, int input_fd, int timeout_ms);

}  // namespace launcher
