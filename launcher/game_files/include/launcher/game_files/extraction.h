// The extraction of a checked disc image into the game files folder, on a
// worker thread, with progress, cancelling and clean-up.
//
// Each file is written under a temporary name and moved into place when
// complete; `default.xex` is always the last file moved, so the folder only
// counts as holding the game once every other file is in place.  A run that
// fails or is cancelled puts back what it replaced: the folder is left as it
// was before the run, or, where a file cannot be put back, without its
// `default.xex`, so that it does not look installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/game_files/disc_image.h"

namespace launcher {

enum ExtractionState : int32_t {
  kExtractionNeverStarted = 0,
  kExtractionRunning = 1,
  kExtractionDone = 2,
  kExtractionFailed = 3,
  kExtractionCancelled = 4,
};

// Room kept free beyond the files themselves.
inline constexpr uint64_t kExtractionSpareBytes = uint64_t{64} << 20;

struct ExtractionProgress {
  int32_t state = kExtractionNeverStarted;
  uint64_t bytes_done = 0;   // over all files of this run
  uint64_t bytes_total = 0;  // the listing's total_bytes
  std::string current_file;  // disc path being written; empty when done
  std::string message;       // after a failure: what went wrong
  std::string failed_path;   // after a failure: the path it concerned (UTF-8)
  // After a failure for want of free space: the bytes needed and free, so
  // the page can word it in its language; 0 for any other failure.
  uint64_t space_needed = 0;
  uint64_t space_free = 0;
};

class Extraction {
 public:
  Extraction() = default;
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;
  // Cancels a running worker and waits for its clean-up.
  ~Extraction();

  // Starts extracting every file of `listing` from `image_path` into
  // `target_folder`.  A run still going is cancelled first (its clean-up
  // finishes before this returns).
  void Start(const std::filesystem::path& image_path, const DiscListing& listing,
             const std::filesystem::path& target_folder);

  // Cancels the run and waits until the worker has cleaned up and ended.
  void Stop();

  // A copy of the progress, taken under the lock.
  ExtractionProgress Snapshot() const;

  // For tests and tools: called on the worker after each chunk with the
  // bytes done so far; returning false cancels the run as Stop would.  Set it
  // before Start.
  void SetChunkObserver(std::function<bool(uint64_t bytes_done)> observer);

 private:
  void ExtractWorker(std::filesystem::path image_path, DiscListing listing,
                     std::filesystem::path target_folder);

  std::thread worker_;
  mutable std::mutex lock_;
  ExtractionProgress progress_;  // guarded by lock_
  std::atomic<bool> cancel_{false};
  std::function<bool(uint64_t)> observer_;
};

// The system's text for an error code (errno), without trailing line breaks
// and full stops; "Error <code>" when the system has none.
std::string Win32ErrorText(uint32_t code);

}  // namespace launcher
