// Runs the test release server (tools/release_server) on 127.0.0.1 for one
// test: its own certificate authority, a table of routes, a request log.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "folder_fixture.h"

extern char** environ;

namespace launcher::testing {

inline const fs::path kServerScript =
    fs::path(CORVANE_SOURCE_DIR) / "tools" / "release_server" / "release_server.py";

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

class ReleaseServer {
 public:
  explicit ReleaseServer(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    EXPECT_EQ(
        RunAndWait({"python3", kServerScript.string(), "certs", (folder_ / "certs").string()}), 0);
  }
  ~ReleaseServer() { Stop(); }

  // Starts serving `routes` ({path: route}); returns false when the server
  // did not come up within ten seconds.
  bool Start(const nlohmann::json& routes) {
    Stop();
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
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  fs::path ca() const { return folder_ / "certs" / "ca.pem"; }
  fs::path log() const { return folder_ / "requests.jsonl"; }
  int port() const { return port_; }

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
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace launcher::testing
