// The self-updater: downloads a release's archive on a worker thread, checks
// its SHA-256 and installs it over the program folder.  The UI reads a copy
// of its status whenever it draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/updates/http_client.h"
#include "launcher/updates/install.h"
#include "launcher/updates/releases.h"

namespace launcher {

struct UpdateStatus {
  enum State : int32_t {
    kIdle = 0,
    kDownloading = 1,
    kVerifying = 2,
    kInstalling = 3,
    kDone = 4,
    kFailed = 5,
    kCancelled = 6,
  };
  enum Reason : int32_t {
    kPlain = 0,
    kNoChecksum = 1,
    kChecksumMismatch = 2,
    kFileInUse = 3,
  };

  int32_t state = kIdle;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string message;  // English, set in state 5
  int32_t reason = kPlain;
  std::string detail;  // for kFileInUse, the file's relative path
};

class Update {
 public:
  explicit Update(HttpSettings settings = {}, InstallFileOps ops = InstallFileOps::System());
  ~Update();
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // Stops and joins an earlier worker, resets the status to downloading and
  // starts a worker for `release` over `program_folder`.
  void Start(const Release& release, const std::filesystem::path& program_folder);
  UpdateStatus Status() const;
  // Stops a download and joins the worker.  Verifying and installing always
  // run to their end.
  void Cancel();

 private:
  void Run(Release release, std::filesystem::path program_folder);
  void RunSteps(const Release& release, const std::filesystem::path& program_folder);
  void Fail(std::string message, int32_t reason, std::string detail);
  void SetState(int32_t state);
  void Join();

  HttpSettings settings_;
  InstallFileOps ops_;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex lock_;
  UpdateStatus status_;
};

}  // namespace launcher
