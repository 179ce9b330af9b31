// The launcher log: one numbered file per run ("launcher_%03d.log"), the
// files of the last 20 runs kept, one line per call, each line stamped with
// the local time to the millisecond and the thread, and flushed at once.
//
// [SECTION] The run's log
// [SECTION] Building blocks (the folder rotation)
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace launcher {

// [SECTION] The run's log

// Opens this run's log in "logs" beside the launcher, else in "tamba/logs" in
// the Documents folder.  Without either the launcher runs without a log.
// Called once, first thing at start.
void StartLauncherLog(const std::filesystem::path& program_folder);

// Writes one line: "[YYYY-MM-DD hh:mm:ss.mmm] [t<thread id>] " and the
// printf-style message (UTF-8), then flushes.  Safe from any thread; does
// nothing while no log is open.
void LogLine(const char* format, ...) CORVANE_PRINTF_FORMAT(1, 2);

// The text as one log line: every control character (below 0x20, and 0x7F)
// written as "\xHH", so that text from outside cannot start a line of its own.
std::string OneLogLine(std::string_view text);

// [SECTION] Building blocks (the folder rotation)

struct RotatedLog {
  std::FILE* file = nullptr;  // null when the folder cannot be used
  uint32_t run = 0;           // the number in this run's file names
};

// Creates the folder, deletes what belongs to runs older than the 19 newest
// (logs and dumps: every "launcher_<digits>" followed by "_" or "."),
// and opens the log of the next run number.
RotatedLog OpenRotatedLogFile(const std::filesystem::path& folder);

// The run number a file of the folder belongs to, of any count of digits;
// nothing when it is not one, or when it is beyond any run's number (a little
// below 2^32).
std::optional<uint32_t> LogRunNumber(std::string_view file_name);

}  // namespace launcher
