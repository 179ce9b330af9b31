// The game program with the stand-in title in its window, on an X server of
// the test's own: F9 pressed on the focused window dumps the next frame's
// device calls, F10 verifies the next frame's draws.
#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros break its headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "../support/private_display.h"
#include "../support/wait.h"
#include "installed_program.h"
#include "platform/process.h"

namespace {

using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;

constexpr const char* kWindowTitle = "Velvance: Emberline";

std::string WindowName(Display* display, Window window) {
  std::string name;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) name.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return name;
}

// The mapped top-level window with this title, or None.
Window MappedWindow(Display* display, const std::string& title) {
  Window root = None, parent = None, found = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && WindowName(display, children[i]) == title) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether the keyboard goes to `window` or one of its children.
bool HasFocus(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

// XTEST's key events, looked up at run time (the library has no development
// files here).
class Keyboard {
 public:
  Keyboard() {
    if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
      key_ = reinterpret_cast<KeyFn>(dlsym(library, "XTestFakeKeyEvent"));
    }
  }
  bool Available() const { return key_ != nullptr; }
  void Press(Display* display, KeySym symbol) const {
    const unsigned int code = XKeysymToKeycode(display, symbol);
    key_(display, code, True, 0);
    key_(display, code, False, 30);
    XSync(display, False);
  }

 private:
  using KeyFn = int (*)(Display*, unsigned int, int, unsigned long);
  KeyFn key_ = nullptr;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The game program, running until the test ends it.
class RunningProgram {
 public:
  RunningProgram(const TestFolder& folder, const std::string& arguments)
      : output_(folder / "output.txt") {
    const std::string command = "BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
                                " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
                                " HOME=" + ShellQuoted(folder.path().string()) +
                                " LSAN_OPTIONS=detect_leaks=0 exec " +
                                ShellQuoted((folder / "corvane").string()) + " " + arguments +
                                " >" + ShellQuoted(output_.string()) + " 2>&1";
    platform::ProcessOptions options;
    options.tied_to_parent = true;
    const platform::StartResult started =
        platform::StartProcess("/bin/sh", {"-c", command}, options);
    if (started.ok) child_ = started.process;
  }
  ~RunningProgram() {
    if (!child_.Running()) return;
    platform::KillProcessGroup(child_);
    platform::WaitForProcess(child_, std::chrono::seconds(60));
  }
  bool Started() const { return child_.Running(); }
  std::string Output() const { return ReadAll(output_); }
  // The first match of `pattern` in the output, waiting for it.
  bool WaitForLine(const std::regex& pattern, std::smatch& match) {
    return test_support::WaitFor([&] {
      seen_ = Output();
      return std::regex_search(seen_, match, pattern);
    });
  }

 private:
  std::filesystem::path output_;
  platform::ChildProcess child_;
  std::string seen_;  // what the last match was made in
};

// Presses `symbol` on the program's window once it is mapped and has the
// keyboard focus (the display has no window manager to give it).
bool PressOnWindow(Display* display, const Keyboard& keyboard, KeySym symbol) {
  Window window = None;
  if (!test_support::WaitFor(
          [&] { return (window = MappedWindow(display, kWindowTitle)) != None; }))
    return false;
  const bool focused = test_support::WaitFor([&] {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    return HasFocus(display, window);
  });
  if (!focused) return false;
  keyboard.Press(display, symbol);
  return true;
}

TEST(DiagnosticsKeysWindow, F9DumpsTheNextFrameAndF10VerifiesIt) {
  test_support::PrivateDisplay display;
  ASSERT_NE(display.connection(), nullptr) << display.problem();
  const Keyboard keyboard;
  ASSERT_TRUE(keyboard.Available()) << "no XTEST";
  TestFolder folder;
  InstallStandInProgram(folder);
  // Frames enough to outlast the test, which ends the program.
  RunningProgram program(folder,
                         "--title_frames=10000000 --cindral=true --cindral_present_mode=immediate "
                         "--cindral_trace=true --cindral_verify=true");
  ASSERT_TRUE(program.Started());
  std::smatch m;
  ASSERT_TRUE(
      program.WaitForLine(std::regex(R"(\[cindral\] verify on: F10 \(bind_cindral_verify\))"), m))
      << program.Output();

  ASSERT_TRUE(PressOnWindow(display.connection(), keyboard, XK_F9));
  ASSERT_TRUE(program.WaitForLine(
      std::regex(R"(\[cindral\] trace: dumping frames (\d+)\.\.(\d+) \(device 0x)"), m))
      << program.Output();
  EXPECT_EQ(m[1], m[2]);  // one frame, the trace's default
  const std::string dumped = m[1];
  ASSERT_TRUE(program.WaitForLine(
      std::regex(R"(\[cindral\] trace: end of dumped frame )" + dumped + R"( \((\d+) calls\))"), m))
      << program.Output();
  EXPECT_GT(std::stoi(m[1]), 0);

  ASSERT_TRUE(PressOnWindow(display.connection(), keyboard, XK_F10));
  ASSERT_TRUE(
      program.WaitForLine(std::regex(R"(\[cindral\] verify: capturing frames (\d+)\.\.(\d+))"), m))
      << program.Output();
  EXPECT_EQ(m[1], m[2]);  // one frame, the verification's default
  const std::string verified = m[1];
  // The report, 8 frames later: the title's sixteen draws of the frame, each
  // paired with its packet and matching.
  ASSERT_TRUE(program.WaitForLine(
      std::regex(
          R"(\[cindral\] verify: frames )" + verified + R"(\.\.)" + verified +
          R"(: CPU draw calls 16: .*\n.*GPU draw packets of the verified frames 16 .*: 16 matched to a D3D draw call; 16 of 16 draw calls fully match the rebuilt state \(100\.0 %\); 0 packets not matched)"),
      m))
      << program.Output();
  ASSERT_TRUE(program.WaitForLine(std::regex(R"(\[cindral\] verify: shaders with memexport: )"), m))
      << program.Output();
}

}  // namespace
