// An X server of the test's own: no other test's windows can take its keys
// or cover its windows.  Xvfb picks a free display number itself
// (-displayfd) and reports it once it accepts clients, so servers started at
// the same moment never race for a number.  The server is tied to the test:
// it ends with the test's process, also when the test dies.
#pragma once

// Xlib's macros (None, Bool) break GoogleTest's headers: include those first.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "wait.h"

namespace test_support {

class PrivateDisplay {
 public:
  PrivateDisplay() {
    // An X error (a window that went away between two requests) must not
    // end the test program: Xlib's own handler exits, which would leave
    // the test's children running.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (int attempt = 0; attempt < 3 && connection_ == nullptr; ++attempt)
      Start();
    if (connection_ != nullptr) setenv("DISPLAY", name_.c_str(), 1);
  }
  ~PrivateDisplay() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
    Stop();
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // The test's connection, or nullptr when no server could be started.
  Display* connection() const { return connection_; }
  // Closes the test's connection: the programs the test starts are then
  // the server's only clients, and it starts over whenever the last of
  // them leaves, as a bare X server does.
  void Disconnect() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
    connection_ = nullptr;
  }
  // ":N", which DISPLAY names for the programs the test starts.
  const std::string& name() const { return name_; }
  // Why there is no server.
  const std::string& problem() const { return problem_; }
  // Sends the server a signal (SIGSTOP holds every client that waits for
  // it, SIGCONT lets them go on); false without a server.
  bool SignalServer(int signal) const {
    return server_.Running() && ::kill(static_cast<pid_t>(server_.id), signal) == 0;
  }
  // The server's process id; -1 without a server.
  int64_t server_id() const { return server_.id; }

 private:
  void Start() {
    int report[2];
    if (pipe(report) != 0) {
      problem_ = "no pipe for the display number";
      return;
    }
    platform::ProcessOptions options;
    options.tied_to_parent = true;
    const platform::StartResult started =
        platform::StartProcess("/usr/bin/Xvfb",
                               {"-displayfd", std::to_string(report[1]), "-screen", "0",
                                "1920x1080x24", "-nolisten", "tcp"},
                               options);
    close(report[1]);
    std::string number;
    bool complete = false;
    if (started.ok) {
      server_ = started.process;
      // The number comes once the server listens; the pipe closes without
      // it when the server ends first.
      const auto end = std::chrono::steady_clock::now() + kPatience;
      while (!complete && std::chrono::steady_clock::now() < end) {
        pollfd ready{report[0], POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) continue;
        char c = 0;
        if (read(report[0], &c, 1) != 1) break;
        if (c == '\n')
          complete = !number.empty();
        else
          number += c;
      }
    } else {
      problem_ = "Xvfb could not be started: " + started.message;
    }
    close(report[0]);
    if (complete) {
      name_ = ":" + number;
      connection_ = XOpenDisplay(name_.c_str());
      if (connection_ == nullptr) problem_ = "Xvfb on " + name_ + " took no connection";
    } else if (started.ok) {
      problem_ = "Xvfb did not report a display number";
    }
    if (connection_ == nullptr) Stop();
  }
  void Stop() {
    if (!server_.Running()) return;
    platform::KillProcessGroup(server_);
    platform::WaitForProcess(server_, std::chrono::seconds(30));
  }

  platform::ChildProcess server_;
  Display* connection_ = nullptr;
  std::string name_;
  std::string problem_;
};

}  // namespace test_support
