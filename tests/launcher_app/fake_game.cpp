// A stand-in for the game program in the launcher's tests: it notes its
// arguments, shows one X11 window of the asked kind after a delay, and ends
// with the asked exit code after a time or when a file appears.
//
//   fake_game [--note=<file>] [--show_after_ms=N] [--kind=normal|tool|owned|root_owned|none]
//             [--shown_note=<file>] [--exit_after_ms=N] [--exit_when=<file>] [--exit_code=N]
//             [...]
//
// --shown_note names a file written once the server has mapped the window.
//
// A run with --achievements_cache_only=true (the launcher asking for the
// achievement list) ends at once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string Value(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(name)) return std::string(argument.substr(name.size()));
  }
  return fallback;
}

void SetAtomProperty(Display* display, Window window, const char* property, const char* value) {
  const Atom atom = XInternAtom(display, value, False);
  XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&atom), 1);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--achievements_cache_only=true") return 0;
  const std::string note = Value(argc, argv, "--note=", "");
  if (!note.empty()) {
    std::ofstream out(note + ".tmp");
    out << "pid " << getpid() << "\n";
    for (int i = 1; i < argc; ++i)
      out << argv[i] << "\n";
    out.close();
    std::filesystem::rename(note + ".tmp", note);
  }
  const int show_after = std::atoi(Value(argc, argv, "--show_after_ms=", "200").c_str());
  const int exit_after = std::atoi(Value(argc, argv, "--exit_after_ms=", "-1").c_str());
  const std::string exit_when = Value(argc, argv, "--exit_when=", "");
  const int exit_code = std::atoi(Value(argc, argv, "--exit_code=", "0").c_str());
  const std::string kind = Value(argc, argv, "--kind=", "normal");
  const std::string shown_note = Value(argc, argv, "--shown_note=", "");

  Display* display = kind == "none" ? nullptr : XOpenDisplay(nullptr);
  const auto start = std::chrono::steady_clock::now();
  bool shown = false;
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    if (display != nullptr && !shown && elapsed >= show_after) {
      shown = true;
      const int screen = DefaultScreen(display);
      const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, 640,
                                                360, 0, BlackPixel(display, screen), 0x402020);
      const unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
      XStoreName(display, window, "Fake game");
      if (kind == "tool")
        SetAtomProperty(display, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY");
      // As toolkits mark an ordinary top-level window: transient for the root.
      if (kind == "root_owned") XSetTransientForHint(display, window, RootWindow(display, screen));
      if (kind == "owned") {
        const Window owner =
            XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 10, 10, 0, 0, 0);
        XSetTransientForHint(display, window, owner);
      }
      XMapWindow(display, window);
      XSync(display, False);
      if (!shown_note.empty()) std::ofstream(shown_note) << "shown\n";
    }
    if (exit_after >= 0 && elapsed >= exit_after) break;
    if (!exit_when.empty() && std::filesystem::exists(exit_when)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (display != nullptr) XCloseDisplay(display);
  return exit_code;
}
