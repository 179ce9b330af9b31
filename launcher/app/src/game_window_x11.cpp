// The game's window and the launcher's sleep on X11, with the game's end
// seen through a process descriptor.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "launcher/app/game_process.h"

namespace launcher {

// [SECTION] The game's window

namespace {

struct Atoms {
  Atom pid;
  Atom window_type;
  std::array<Atom, 5> tool_types;
};

Atoms InternAtoms(Display* display) {
  Atoms atoms{};
  atoms.pid = XInternAtom(display, "_NET_WM_PID", False);
  atoms.window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const char* tool_names[] = {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                              "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DOCK",
                              "_NET_WM_WINDOW_TYPE_SPLASH"};
  for (size_t i = 0; i < atoms.tool_types.size(); ++i)
    atoms.tool_types[i] = XInternAtom(display, tool_names[i], False);
  return atoms;
}

// A property of 32-bit items of that type (Xlib hands them over as longs);
// empty when the window has none.
std::vector<unsigned long> ReadProperty(Display* display, Window window, Atom property,
                                        Atom wanted_type, long most) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, property, 0, most, False, wanted_type, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && type == wanted_type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

// The window's process id; 0 when it does not say.
uint32_t WindowProcessId(Display* display, Window window, const Atoms& atoms) {
  const std::vector<unsigned long> pid = ReadProperty(display, window, atoms.pid, XA_CARDINAL, 1);
  return pid.size() == 1 ? static_cast<uint32_t>(pid[0]) : 0;
}

bool IsToolWindow(Display* display, Window window, const Atoms& atoms) {
  for (unsigned long type : ReadProperty(display, window, atoms.window_type, XA_ATOM, 16))
    for (Atom tool_type : atoms.tool_types)
      if (type == tool_type) return true;
  return false;
}

bool OfTheGame(uint32_t window_pid, uint32_t game_pid) {
  if (window_pid == 0) return false;
  if (window_pid == game_pid) return true;
  // The game leads its own group: a window of a process it started counts.
  return ::getpgid(static_cast<pid_t>(window_pid)) == static_cast<pid_t>(game_pid);
}

// One client window: the window itself, or below a window manager's frame.
bool AcceptWindow(Display* display, Window window, uint32_t game_pid, const Atoms& atoms,
                  int depth) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (attributes.map_state != IsViewable || attributes.override_redirect) return false;
  const uint32_t pid = WindowProcessId(display, window, atoms);
  if (pid != 0) {
    if (!OfTheGame(pid, game_pid)) return false;
    // Transient for the root window is the convention of a window with no
    // owner (toolkits set it on their ordinary top-level windows).
    Window owner = None;
    if (XGetTransientForHint(display, window, &owner) && owner != None &&
        owner != DefaultRootWindow(display)) {
      return false;
    }
    return !IsToolWindow(display, window, atoms);
  }
  if (depth > 0) return false;
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i)
      found = AcceptWindow(display, children[i], game_pid, atoms, depth + 1);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// Windows of other programs come and go while the tree is walked: a window
// gone between listing and asking is not an error of ours, and Xlib's default
// handler would end the launcher for it.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

class IgnoredXErrors {
 public:
  explicit IgnoredXErrors(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(&IgnoreXError);
  }
  ~IgnoredXErrors() {
    XSync(display_, False);  // the walk's errors arrive while ignored
    XSetErrorHandler(previous_);
  }
  IgnoredXErrors(const IgnoredXErrors&) = delete;
  IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

}  // namespace

bool FindGameWindow(WindowConnection* display, uint32_t process_id) {
  if (display == nullptr || process_id == 0) return false;
  const IgnoredXErrors ignored(display);
  const Atoms atoms = InternAtoms(display);
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i)
      found = AcceptWindow(display, children[i], process_id, atoms, 0);
    if (children != nullptr) XFree(children);
  }
  return found;
}

WindowConnection* WindowDisplay(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return nullptr;
  }
  return info.info.x11.display;
}

int DisplayConnection(WindowConnection* display) {
  return display != nullptr ? ConnectionNumber(display) : -1;
}

bool WindowManagerRunning(WindowConnection* display) {
  if (display == nullptr) return true;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  return !ReadProperty(display, DefaultRootWindow(display), check, XA_WINDOW, 1).empty();
}

// [SECTION] Waiting while the game runs

WakeReason WaitForGameOrInput(const GameProcess& game, int input_fd, int timeout_ms) {
  if (!game.Running()) return WakeReason::kGameEnded;
  const int pidfd =
      static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(game.process.id), 0));
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
  if (input_fd >= 0) fds[count++] = {input_fd, POLLIN, 0};
  // Without a process descriptor the end is noticed at least once a second.
  const int timeout = pidfd >= 0 ? timeout_ms : std::min(timeout_ms, 1000);
  int ready = 0;
  do {
    ready = ::poll(fds.data(), count, timeout);
  } while (ready < 0 && errno == EINTR);
  WakeReason reason = WakeReason::kTimedOut;
  if (ready > 0) {
    reason = pidfd >= 0 && (fds[0].revents & POLLIN) ? WakeReason::kGameEnded : WakeReason::kInput;
  }
  if (pidfd >= 0) ::close(pidfd);
  return reason;
}

}  // namespace launcher
