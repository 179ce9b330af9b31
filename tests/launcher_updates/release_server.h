// Runs the test release server (tools/release_server) on 127.0.0.1 for one
// test: its own certificate authority, a table of routes, a request log.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "folder_fixture.h"

#ifdef _WIN32
#include "platform/process.h"
#else
extern char** environ;
#endif

namespace launcher::testing {

inline const fs::path kServerScript =
    fs::path(CORVANE_SOURCE_DIR) / "tools" / "release_server" / "release_server.py";

#ifdef _WIN32
// The source folder is named as the host names it.
inline const std::string kServerScriptOnHost =
    std::string(CORVANE_SOURCE_DIR) + "/tools/release_server/release_server.py";

// Under Wine the server is still the host's Python program: Wine runs a Unix
// program it is asked to start, but hands back no handle to wait for or end
// it, and no pipe reaches it.  So the program calls back: it connects to a
// port the test listens on, reports there, and stops when the test closes
// its side (which the test's end does too).

// The host's name for a path of this program's; the path itself outside Wine.
inline std::string HostPath(const fs::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unix_name ? unix_name(fs::absolute(path).c_str()) : nullptr;
  if (name == nullptr) return path.string();
  std::string host = name;
  HeapFree(GetProcessHeap(), 0, name);
  return host;
}

// This program's name for a host path.
inline fs::path FromHostPath(const std::string& host) {
  using DosName = wchar_t*(CDECL*)(const char*);
  const auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* name = dos_name ? dos_name(host.c_str()) : nullptr;
  if (name == nullptr) return host;
  fs::path path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

// One connection from a host program this test started.
class HostCall {
 public:
  HostCall() = default;
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
  ~HostCall() { Close(); }

  // Starts `arguments` (a host command line; the first is looked up in the
  // host's PATH) with "--control-port <port>" after the second, and waits
  // up to `timeout` for the program to connect.
  bool Start(std::vector<std::string> arguments, std::chrono::milliseconds timeout) {
    Close();
    static const bool sockets = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!sockets) return false;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      closesocket(listener);
      return false;
    }
    arguments.insert(arguments.begin() + 2,
                     {"--control-port", std::to_string(ntohs(address.sin_port))});
    const platform::StartResult started =
        platform::StartProcess(FromHostPath("/usr/bin/env"), arguments);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    const long ms = static_cast<long>(timeout.count());
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    if (started.ok && select(0, &ready, nullptr, nullptr, &wait) == 1)
      socket_ = accept(listener, nullptr, nullptr);
    closesocket(listener);
    return socket_ != INVALID_SOCKET;
  }

  // The program's next line of report; empty when it closed the connection
  // first or sent none within `timeout`.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    const DWORD ms = static_cast<DWORD>(timeout.count());
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    std::string line;
    char c = 0;
    while (recv(socket_, &c, 1, 0) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  // Closes this side, then waits up to `timeout` for the program to close
  // its own: the server has stopped then.
  void Close(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (socket_ == INVALID_SOCKET) return;
    shutdown(socket_, SD_SEND);
    const DWORD ms = static_cast<DWORD>(timeout.count());
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    char buffer[256];
    while (recv(socket_, buffer, sizeof buffer, 0) > 0) {
    }
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};
#else
inline int RunAndWait(std::vector<std::string> args, pid_t* keep = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (keep != nullptr) {
    *keep = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// The name tests reach the server by.  On Windows the updater's curl checks,
// over Schannel with a given authority file, the server's name against the
// certificate's DNS names alone, so the address (also in the certificate)
// would not do.
#ifdef _WIN32
inline constexpr const char* kHost = "localhost";
#else
inline constexpr const char* kHost = "127.0.0.1";
#endif

class ReleaseServer {
 public:
  explicit ReleaseServer(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
#ifdef _WIN32
    HostCall certs;
    EXPECT_TRUE(certs.Start({"python3", kServerScriptOnHost, "certs", HostPath(folder_ / "certs")},
                            kStartTime) &&
                certs.ReadLine(kStartTime) == "done")
        << "the test authority was not made";
#else
    EXPECT_EQ(
        RunAndWait({"python3", kServerScript.string(), "certs", (folder_ / "certs").string()}), 0);
#endif
  }
  ~ReleaseServer() {
    Stop();
  }

  // Starts serving `routes` ({path: route}); returns false when the server
  // did not come up within ten seconds (on Windows, a minute).
  bool Start(const nlohmann::json& routes) {
    Stop();
#ifdef _WIN32
    // The host program reads the files under the host's names.
    nlohmann::json host_routes = routes;
    for (auto& route : host_routes) {
      if (route.contains("body_file"))
        route["body_file"] = HostPath(route["body_file"].get<std::string>());
    }
    std::ofstream(folder_ / "routes.json") << host_routes.dump();
    fs::remove(log());
    if (!control_.Start(
            {"python3", kServerScriptOnHost, "serve", "--config", HostPath(folder_ / "routes.json"),
             "--certs", HostPath(folder_ / "certs"), "--log", HostPath(log()), "--seconds", "3600"},
            kStartTime)) {
      return false;
    }
    const std::string port = control_.ReadLine(kStartTime);
    if (port.empty()) return false;
    port_ = std::stoi(port);
    return true;
#else
    std::ofstream(folder_ / "routes.json") << routes.dump();
    const fs::path port_file = folder_ / "port";
    fs::remove(port_file);
    fs::remove(log());
    RunAndWait({"python3", kServerScript.string(), "serve", "--config",
                (folder_ / "routes.json").string(), "--certs", (folder_ / "certs").string(),
                "--port-file", port_file.string(), "--log", log().string(), "--seconds", "3600"},
               &pid_);
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fs::exists(port_file)) return false;
    port_ = std::stoi(ReadText(port_file));
    return true;
#endif
  }

  void Stop() {
#ifdef _WIN32
    control_.Close();
#else
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
#endif
  }

  std::string Url(const std::string& path, const std::string& host = kHost) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  fs::path ca() const {
    return folder_ / "certs" / "ca.pem";
  }
  fs::path log() const {
    return folder_ / "requests.jsonl";
  }
  int port() const {
    return port_;
  }

  // The requests the server saw, in order.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log());
    std::string line;
    while (std::getline(in, line))
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  fs::path folder_;
#ifdef _WIN32
  // How long the host program may take to start and to report.
  static constexpr std::chrono::seconds kStartTime{60};
  HostCall control_;
#else
  pid_t pid_ = 0;
#endif
  int port_ = 0;
};

}  // namespace launcher::testing
