#include "launcher/game_files/extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "image_file.h"
#include "platform/file_handle.h"
#include "platform/memory_blocks.h"
#include "platform/path_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using detail::ImageFile;

// The copy buffer, and the most copied between two looks at cancel and
// progress.
constexpr size_t kCopyChunk = size_t{256} << 10;
constexpr size_t kStepBytes = size_t{8} << 20;
constexpr size_t kPageBytes = 4096;
// What a read that ended early reports, having no error code of its own.
constexpr int kShortReadError = ENODATA;

// A file of the previous installation moved aside while its replacement
// goes into place; put back after a failure, deleted after success.
struct SetAside {
  fs::path target;
  fs::path aside;
};

// What one run changed in the target folder, for its clean-up.
struct RunChanges {
  fs::path part;                   // the temporary file being written, while it exists
  std::vector<fs::path> written;   // files this run moved into place
  std::vector<SetAside> replaced;  // older files those replaced
  std::optional<SetAside> previous_executable;
  std::vector<fs::path> created_directories;
};

// Temporary and set-aside names beside the files: never the name of any
// listed file or directory (letter case ignored, as some hosts ignore it),
// nor of another temporary name of the run.
class SideNames {
 public:
  SideNames(const DiscListing& listing, const fs::path& target_folder)
      : target_folder_(target_folder) {
    for (const std::string& dir : listing.directories)
      taken_.insert(detail::FoldDiscCase(dir));
    for (const DiscFile& file : listing.files)
      taken_.insert(detail::FoldDiscCase(file.path));
  }

  // `relative` with `suffix` appended, as often as needed to be free; with
  // `keep_existing` also never the name of something already on disk.
  fs::path Make(const std::string& relative, std::string_view suffix, bool keep_existing) {
    std::string candidate = relative + std::string(suffix);
    for (;;) {
      std::error_code ec;
      const bool on_disk =
          keep_existing && fs::exists(fs::symlink_status(target_folder_ / candidate, ec));
      if (!on_disk && taken_.insert(detail::FoldDiscCase(candidate)).second) break;
      candidate += suffix;
    }
    return target_folder_ / candidate;
  }

 private:
  fs::path target_folder_;
  std::unordered_set<std::string> taken_;
};

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool IsRealDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// Free bytes where the folder is or would be created; nothing when unknown.
std::optional<uint64_t> AvailableBytes(fs::path folder) {
  std::error_code ec;
  while (!folder.empty() && !fs::exists(folder, ec) && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  if (folder.empty()) return std::nullopt;
  const fs::space_info space = fs::space(folder, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(space.available);
}

std::string Gigabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / double(1ull << 30));
  return text;
}

// Windows has no quota error among its errno values.
bool IsQuotaError(int code) {
#ifdef EDQUOT
  return code == EDQUOT;
#else
  (void)code;
  return false;
#endif
}

enum class ChunkResult { kCopied, kReadFailed, kWriteFailed };

// Copies [offset, offset + size) of the image to the end of `out`.  Data
// that starts on a page of the image is copied by the kernel, page cache to
// page cache, as long as the kernel offers that between the two files
// (`in_kernel` goes false once it does not).  Other data goes through the
// run's buffer of kCopyChunk bytes, small enough to stay in the processor's
// cache: the kernel's copy of data off page boundaries is slower than that.
ChunkResult CopyChunk(const ImageFile& image, uint64_t offset, size_t size, uint8_t* buffer,
                      const platform::File& out, bool& in_kernel) {
  while (in_kernel && offset % kPageBytes == 0 && size > 0) {
    const int64_t n = platform::CopyInSystem(image.file(), offset, out, size);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      in_kernel = false;
      break;
    }
    if (n < 0) {
      const bool writing =
          errno == ENOSPC || errno == EFBIG || IsQuotaError(errno) || errno == EBADF;
      return writing ? ChunkResult::kWriteFailed : ChunkResult::kReadFailed;
    }
    if (n == 0) {
      errno = kShortReadError;
      return ChunkResult::kReadFailed;
    }
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  while (size > 0) {
    const size_t piece = std::min(size, kCopyChunk);
    if (!image.ReadAt(offset, buffer, piece)) {
      if (errno == 0) errno = kShortReadError;
      return ChunkResult::kReadFailed;
    }
    if (!platform::WriteAll(out, buffer, piece)) return ChunkResult::kWriteFailed;
    offset += piece;
    size -= piece;
  }
  return ChunkResult::kCopied;
}

// Moves whatever stands at `target` out of the way under a free name, so it
// can be put back.  A folder in the way is not moved: a file cannot replace
// it.  Returns 0, or the error code.
int MoveAside(const fs::path& target, const std::string& relative, SideNames& side_names,
              std::optional<SetAside>& moved) {
  moved.reset();
  if (!Exists(target)) return 0;
  if (IsRealDirectory(target)) return EISDIR;
  const fs::path aside = side_names.Make(relative, ".old", true);
  std::error_code ec;
  fs::rename(target, aside, ec);
  if (ec) return ec.value();
  moved = SetAside{target, aside};
  return 0;
}

// Undoes a run: removes what it wrote, puts back what it replaced, and
// removes the folders it created that are left empty.  The previous
// executable goes back last and only when everything else did, so a folder
// that could not be restored whole never looks installed.
void RemoveExtractedFiles(RunChanges& run) {
  std::error_code ignored;
  if (!run.part.empty()) fs::remove(run.part, ignored);
  for (auto it = run.written.rbegin(); it != run.written.rend(); ++it)
    fs::remove(*it, ignored);
  bool restored = true;
  for (auto it = run.replaced.rbegin(); it != run.replaced.rend(); ++it) {
    std::error_code ec;
    fs::rename(it->aside, it->target, ec);
    restored = restored && !ec;
  }
  if (run.previous_executable && restored) {
    fs::rename(run.previous_executable->aside, run.previous_executable->target, ignored);
  }
  for (auto it = run.created_directories.rbegin(); it != run.created_directories.rend(); ++it) {
    if (fs::is_directory(fs::symlink_status(*it, ignored))) fs::remove(*it, ignored);  // if empty
  }
}

void DeleteSetAside(const RunChanges& run) {
  std::error_code ignored;
  for (const SetAside& old : run.replaced)
    fs::remove(old.aside, ignored);
  if (run.previous_executable) fs::remove(run.previous_executable->aside, ignored);
}

// As the system shows the path: UTF-8, with its own separators between the
// target folder and the disc path's "/"-separated parts.
std::string PathText(fs::path path) {
  return platform::Utf8OfPath(path.make_preferred());
}

}  // namespace

std::string Win32ErrorText(uint32_t code) {
  const char* description =
      code <= 0x7FFFFFFF ? platform::ErrorDescription(static_cast<int>(code)) : nullptr;
  std::string text = description != nullptr ? description : "Error " + std::to_string(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

Extraction::~Extraction() {
  Stop();
}

void Extraction::Start(const fs::path& image_path, const DiscListing& listing,
                       const fs::path& target_folder) {
  Stop();
  cancel_ = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    progress_ = ExtractionProgress{};
    progress_.state = kExtractionRunning;
    progress_.bytes_total = listing.total_bytes;
  }
  worker_ = std::thread(&Extraction::ExtractWorker, this, image_path, listing, target_folder);
}

void Extraction::Stop() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

ExtractionProgress Extraction::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return progress_;
}

void Extraction::SetChunkObserver(std::function<bool(uint64_t)> observer) {
  observer_ = std::move(observer);
}

void Extraction::ExtractWorker(fs::path image_path, DiscListing listing, fs::path target_folder) {
  auto fail = [&](const fs::path& path, std::string message) {
    std::lock_guard<std::mutex> hold(lock_);
    progress_.state = kExtractionFailed;
    progress_.failed_path = PathText(path);
    progress_.message = std::move(message);
  };
  auto fail_code = [&](const fs::path& path, int code) {
    fail(path, Win32ErrorText(static_cast<uint32_t>(code)));
  };

  // The image is read front to back; the executable comes last so the folder
  // only looks installed once everything else is in place.
  std::stable_sort(listing.files.begin(), listing.files.end(),
                   [](const DiscFile& a, const DiscFile& b) {
                     const bool a_last = IsRootDefaultXex(a.path);
                     const bool b_last = IsRootDefaultXex(b.path);
                     if (a_last != b_last) return b_last;
                     return a.offset < b.offset;
                   });

  ImageFile image;
  if (!image.Open(image_path, platform::AccessPattern::kSequential)) {
    fail_code(image_path, errno);
    return;
  }
  // Replaced files are kept until the run succeeds, so the whole listing
  // must fit beside them.
  const uint64_t needed = listing.total_bytes + kExtractionSpareBytes;
  if (const std::optional<uint64_t> free = AvailableBytes(target_folder); free && *free < needed) {
    // The message is for the log; the page words the sizes in its language.
    fail(target_folder, "Not enough free space: " + Gigabytes(needed) + " GB needed, " +
                            Gigabytes(*free) + " GB free");
    std::lock_guard<std::mutex> hold(lock_);
    progress_.space_needed = needed;
    progress_.space_free = *free;
    return;
  }

  RunChanges run;
  std::error_code ignored;
  fs::create_directories(target_folder, ignored);
  for (const std::string& dir : listing.directories) {
    const fs::path path = target_folder / dir;
    if (!Exists(path) && fs::create_directories(path, ignored)) {
      run.created_directories.push_back(path);
    }
  }
  SideNames side_names(listing, target_folder);
  auto give_up = [&](const fs::path& path, int code) {
    fail_code(path, code);
    RemoveExtractedFiles(run);
  };
  auto cancelled = [&] {
    if (!cancel_.load()) return false;
    RemoveExtractedFiles(run);
    std::lock_guard<std::mutex> hold(lock_);
    progress_.state = kExtractionCancelled;
    return true;
  };

  // The previous executable leaves first: until this run has put every file
  // in place, the folder does not look installed, even if the run is cut
  // short by a crash.
  const bool lists_executable =
      std::any_of(listing.files.begin(), listing.files.end(),
                  [](const DiscFile& f) { return IsRootDefaultXex(f.path); });
  if (lists_executable) {
    const fs::path executable = target_folder / "default.xex";
    if (const int code =
            MoveAside(executable, "default.xex", side_names, run.previous_executable)) {
      return give_up(executable, code);
    }
  }

  // Page-aligned, so the kernel copies whole pages in and out of it.
  struct FreeBuffer {
    void operator()(uint8_t* p) const { platform::FreeAligned(p); }
  };
  const std::unique_ptr<uint8_t, FreeBuffer> buffer(
      static_cast<uint8_t*>(platform::AllocateAligned(kPageBytes, kCopyChunk)));
  if (buffer == nullptr) return give_up(target_folder, ENOMEM);
  uint64_t bytes_done = 0;
  bool in_kernel = true;

  for (const DiscFile& file : listing.files) {
    if (cancelled()) return;
    // On hosts that tell letter case apart the game looks for this exact name.
    const std::string relative = IsRootDefaultXex(file.path) ? "default.xex" : file.path;
    const fs::path target = target_folder / relative;
    const fs::path part = side_names.Make(relative, ".part", false);
    {
      std::lock_guard<std::mutex> hold(lock_);
      progress_.current_file = file.path;
    }
    fs::create_directories(target.parent_path(), ignored);

    platform::File out = platform::OpenFileHandle(part, platform::FileOpen::kCreate);
    if (!out.IsOpen()) return give_up(target, errno);
    run.part = part;

    for (uint64_t copied = 0; copied < file.size;) {
      if (cancel_.load()) {
        out.Close();
        cancelled();
        return;
      }
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(file.size - copied, kStepBytes));
      const ChunkResult result =
          CopyChunk(image, file.offset + copied, chunk, buffer.get(), out, in_kernel);
      if (result != ChunkResult::kCopied) {
        const int code = errno;
        out.Close();
        return give_up(result == ChunkResult::kReadFailed ? image_path : target, code);
      }
      copied += chunk;
      bytes_done += chunk;
      {
        std::lock_guard<std::mutex> hold(lock_);
        progress_.bytes_done = bytes_done;
      }
      if (observer_ && !observer_(bytes_done)) cancel_ = true;
    }
    if (!out.Close()) return give_up(target, errno);

    std::optional<SetAside> replaced;
    if (const int code = MoveAside(target, relative, side_names, replaced)) {
      return give_up(target, code);
    }
    if (replaced) run.replaced.push_back(*replaced);
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) return give_up(target, ec.value());
    run.part.clear();
    run.written.push_back(target);
  }

  DeleteSetAside(run);
  std::lock_guard<std::mutex> hold(lock_);
  progress_.current_file.clear();
  progress_.state = kExtractionDone;
}

}  // namespace launcher
