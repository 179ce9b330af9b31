/*
 * Carries out an update on a worker thread: it prepares the working folder, downloads the archive,
 * checks its SHA-256 and installs it. The owner steers through Start, Cancel and the destructor,
 * each of which joins a running worker, so two workers of one object never overlap. Progress and
 * results go back through status_, guarded by lock_, while the atomic cancel_ tells the download
 * to stop.
 */
#include "launcher/updates/updater.h"

#include <exception>
#include <system_error>

#include "platform/files.h"
#include "platform/sha256.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

void RemoveFolder(const fs::path& folder) {
  platform::RemoveTree(folder);
}

}  // namespace

Update::Update(HttpSettings settings, InstallFileOps ops)
    : settings_(std::move(settings)), ops_(std::move(ops)) {}

// The worker uses this object's members, so it has to end before they are destroyed; destroying a
// thread that is still joinable would also terminate the program.
Update::~Update() {
  cancel_.store(true);
  Join();
}

void Update::Join() {
  if (worker_.joinable()) worker_.join();
}

void Update::Start(const Release& release, const fs::path& program_folder) {
  cancel_.store(true);
  Join();
  // Cleared only after the join: earlier, the old worker could miss the request and carry on.
  cancel_.store(false);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Reset before the new thread exists, so a caller polling right after Start does not see the
    // last run's outcome, and the worker's own states are not overwritten.
    status_ = UpdateStatus{};
    status_.state = UpdateStatus::kDownloading;
    status_.total = release.archive_size;
  }
  // std::thread copies both arguments, so the caller's release may go away while the worker runs.
  worker_ = std::thread(&Update::Run, this, release, program_folder);
}

UpdateStatus Update::Status() const {
  std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

// Blocks until the worker ends. The flag is not looked at after the download, so a later cancel
// waits for the check and the install and can still end in kDone.
void Update::Cancel() {
  cancel_.store(true);
  Join();
}

void Update::Fail(std::string message, int32_t reason, std::string detail) {
  // All four fields change under one lock, so a reader never gets the failed state with an old
  // message.
  std::lock_guard<std::mutex> lock(lock_);
  status_.state = UpdateStatus::kFailed;
  status_.message = std::move(message);
  status_.reason = reason;
  status_.detail = std::move(detail);
}

void Update::SetState(int32_t state) {
  std::lock_guard<std::mutex> lock(lock_);
  status_.state = state;
}

void Update::Run(Release release, fs::path program_folder) {
  // An exception leaving a thread's function would terminate the program; here it becomes a failed
  // status.
  try {
    RunSteps(release, program_folder);
  } catch (const std::exception& e) {
    RemoveFolder(program_folder / kWorkingFolder);
    Fail(std::string("the update stopped: ") + e.what(), UpdateStatus::kPlain, {});
  } catch (...) {
    RemoveFolder(program_folder / kWorkingFolder);
    Fail("the update stopped", UpdateStatus::kPlain, {});
  }
}

// Each failure removes the working folder before it is reported, so a failed
// state means the worker has nothing left to do.
void Update::RunSteps(const Release& release, const fs::path& program_folder) {
  const fs::path working = program_folder / kWorkingFolder;
  const fs::path files = working / "files";
  RemoveFolder(working);
  std::error_code ec;
  fs::create_directories(files, ec);
  if (ec || !fs::is_directory(files)) {
    Fail("cannot write " + fs::absolute(working, ec).string(), UpdateStatus::kPlain, {});
    return;
  }

  // The name comes from the release list and becomes a path below the working folder, so one like
  // "../x.zip" is refused.
  if (release.archive_link.empty() || !IsSafeRelativePath(release.archive_name)) {
    RemoveFolder(working);
    Fail("the release has no archive", UpdateStatus::kPlain, {});
    return;
  }

  const fs::path archive = working / release.archive_name;
  std::string error;
  const bool downloaded = DownloadToFile(
      release.archive_link, archive,
      [this](uint64_t done, uint64_t total) {
        std::lock_guard<std::mutex> lock(lock_);
        status_.done = done;
        // An unannounced length arrives as 0 and leaves the size from the release list in place.
        if (total != 0) status_.total = total;
      },
      cancel_, error, settings_);
  if (!downloaded) {
    RemoveFolder(working);
    // A cancelled download brings no error text, so the flag tells it from a failure.
    if (cancel_.load()) {
      SetState(UpdateStatus::kCancelled);
    } else {
      Fail(error, UpdateStatus::kPlain, {});
    }
    return;
  }

  SetState(UpdateStatus::kVerifying);
  std::string expected = release.sha256;
  std::string checksum_error;
  if (expected.empty() && !release.checksum_link.empty()) {
    const HttpResponse answer =
        HttpGet(release.checksum_link, nullptr, kChecksumFileLimit, settings_);
    if (answer.status == 200) expected = ChecksumFileDigest(answer.body);
    checksum_error = answer.error;
  }
  // A SHA-256 is 32 bytes, or 64 hex digits. This also catches an empty value, so nothing is
  // installed without a checksum.
  if (expected.size() != 64) {
    RemoveFolder(working);
    Fail(checksum_error.empty()
             ? "the release gives no SHA-256 for its archive"
             : "the release's checksum file could not be read: " + checksum_error,
         UpdateStatus::kNoChecksum, {});
    return;
  }
  const std::optional<platform::Sha256Digest> digest = platform::Sha256File(archive);
  // An archive that cannot be read back counts as a mismatch.
  if (!digest || platform::ToHex(*digest) != expected) {
    RemoveFolder(working);
    Fail("the download does not match its SHA-256", UpdateStatus::kChecksumMismatch, {});
    return;
  }

  SetState(UpdateStatus::kInstalling);
  const InstallResult result = InstallRelease(archive, program_folder, ops_);
  // InstallRelease removes the working folder itself, on failure as on success.
  if (!result.ok) {
    Fail(result.message, result.reason, result.detail);
    return;
  }
  SetState(UpdateStatus::kDone);
}

}  // namespace launcher
