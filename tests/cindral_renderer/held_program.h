// A program run by a window test: its output read line by line, and the
// program held still while the test reads its window, so that the window
// can neither change nor close under the read.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace cindral_test {

class HeldProgram {
 public:
  // Runs `command` through the shell (which execs it, so the process is the
  // program itself) with its standard output and error on one pipe; a run
  // longer than `limit` is killed.
  HeldProgram(const std::string& command, std::chrono::seconds limit) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string line = "exec " + command;
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>(line.c_str()), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid_ <= 0) {
      close(fds[0]);
      return;
    }
    output_ = fdopen(fds[0], "r");
    const pid_t pid = pid_;
    watchdog_ = std::thread([this, pid, limit] {
      std::unique_lock lock(mutex_);
      if (!ended_cv_.wait_for(lock, limit, [this] { return ended_; })) {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
      }
    });
  }
  ~HeldProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGKILL);
      Wait();
    }
    if (output_) fclose(output_);
  }
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  bool started() const { return output_ != nullptr; }
  // The next line of its output, its newline included; false at the end.
  bool ReadLine(std::string& line) {
    line.clear();
    if (!output_) return false;
    char* text = nullptr;
    size_t capacity = 0;
    const ssize_t got = getline(&text, &capacity, output_);
    if (got > 0) line.assign(text, static_cast<size_t>(got));
    std::free(text);
    return got > 0;
  }
  // Stops the program and returns once it has stopped; false when it ended
  // instead.
  bool Hold() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    if (WaitFor(WUNTRACED, status) && WIFSTOPPED(status)) return true;
    Ended(status);
    return false;
  }
  void Release() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // Its exit status as waitpid gives it, once it has ended.
  int Wait() {
    if (pid_ > 0) {
      int status = -1;
      WaitFor(0, status);
      Ended(status);
    }
    return status_;
  }

 private:
  bool WaitFor(int options, int& status) {
    pid_t got;
    do {
      got = waitpid(pid_, &status, options);
    } while (got < 0 && errno == EINTR);
    return got == pid_;
  }
  void Ended(int status) {
    status_ = status;
    pid_ = -1;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }

  pid_t pid_ = -1;
  int status_ = -1;
  FILE* output_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::thread watchdog_;
};

}  // namespace cindral_test
