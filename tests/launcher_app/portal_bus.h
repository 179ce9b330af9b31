// A private session bus with the stand-in desktop portal on it, for the
// test that starts it: DBUS_SESSION_BUS_ADDRESS names it while it lives, and
// the bus and the portal end with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/wait.h"
#include "platform/process.h"

namespace launcher_test {

struct PortalBus {
  platform::ChildProcess daemon;
  platform::ChildProcess portal;
  std::filesystem::path requests;
  bool Start(const std::filesystem::path& folder, const std::string& answer) {
    const std::filesystem::path socket = folder / "bus";
    requests = folder / "portal_requests.txt";
    platform::ProcessOptions tied;
    tied.tied_to_parent = true;
    const platform::StartResult bus = platform::StartProcess(
        "/usr/bin/dbus-daemon",
        {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()}, tied);
    if (!bus.ok) return false;
    daemon = bus.process;
    if (!test_support::WaitFor([&] { return std::filesystem::exists(socket); })) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const platform::StartResult started =
        platform::StartProcess(std::filesystem::path(CORVANE_BIN_DIR) / "tests" / "fake_portal",
                               {answer, requests.string()}, tied);
    if (!started.ok) return false;
    portal = started.process;
    return test_support::WaitFor(
        [&] { return std::filesystem::exists(requests.string() + ".ready"); });
  }
  ~PortalBus() {
    for (platform::ChildProcess* child : {&portal, &daemon}) {
      if (!child->Running()) continue;
      platform::KillProcessGroup(*child);
      platform::WaitForProcess(*child, std::chrono::seconds(30));
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

}  // namespace launcher_test
