// The launcher's HTTPS client: whole answers into memory (the release list,
// a checksum file) and downloads streamed into a file (a release archive).
// Calls block and share nothing; they run on the release-list task and the
// updater's worker, never on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/https.h"

namespace launcher {

inline constexpr std::string_view kLauncherDisplayName = "Corvane Launcher";
// This launcher's version, "0.2.0", defined alone in version.cpp: a program
// that defines it itself (a test's build of a later version) links its own.
extern const std::string_view kLauncherVersion;

// Trust settings of the launcher's requests (the system's certificates unless
// a file of certificates is named).
using HttpSettings = platform::HttpsSettings;

// The result of one whole-body GET.  `status` is 0 when no answer came or the
// body could not be read; any answer that came (404 and 500 included) keeps
// its status and body with an empty error.
struct HttpResponse {
  int32_t status = 0;
  std::string body;
  std::string error;
  bool rate_limited = false;  // 403 or 429 with "x-ratelimit-remaining" reading 0
};

// "Corvane-Launcher/0.2.0": the display name with '-' for each space, "/",
// the version.
std::string UserAgent();

// The caps on answers read into memory.  The release list holds at most 20
// releases, each with notes the release server keeps under 125,000
// characters (twice that once escaped in JSON) and a few short texts: 8 MiB
// leaves room to spare.  A checksum file is one line of 64 hexadecimal digits
// and a file name.
inline constexpr uint64_t kReleaseListLimit = uint64_t{8} << 20;
inline constexpr uint64_t kChecksumFileLimit = uint64_t{64} << 10;

// GET `url` (https only) with an optional Accept value (null for none).  An
// answer whose body passes `body_limit` bytes fails with "the answer is
// larger than <limit> bytes" and an empty body.
HttpResponse HttpGet(std::string_view url, const char* accept, uint64_t body_limit,
                     const HttpSettings& settings = {});

// Streams `url` into `path` in 1 MiB chunks, calling progress(written, total)
// after each chunk (total 0 when the answer gives no length).  Only status
// 200 is accepted ("HTTP <status>" otherwise, and no file).  `cancel` stops
// the download with an empty error.  An answer shorter than its announced
// length fails with "the download ended early (X of Y bytes)".  Any failure
// after the file was created deletes it.
bool DownloadToFile(std::string_view url, const std::filesystem::path& path,
                    const std::function<void(uint64_t, uint64_t)>& progress,
                    const std::atomic<bool>& cancel, std::string& error,
                    const HttpSettings& settings = {});

}  // namespace launcher
