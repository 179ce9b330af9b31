#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/log.h"
#include "platform/crash_report.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "platform/local_time.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRunsKept = 20;
constexpr std::string_view kPrefix = "launcher_";
// The highest run number counted; the hundred numbers tried after it still
// fit in 32 bits.
constexpr uint32_t kLastRunNumber = UINT32_MAX - 256;

// The run's log, opened once at start and kept until the process ends.
struct LauncherLog {
  std::mutex mutex;
  std::FILE* file = nullptr;
  fs::path folder;
  uint32_t run = 0;
};

LauncherLog& Log() {
  static LauncherLog* log = new LauncherLog;  // never destroyed: threads may log at exit
  return *log;
}

std::FILE* CreateLogFile(const fs::path& path) {
  // Exclusive creation: two launchers starting at once do not share a file.
  platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kCreateNew);
  if (!file.IsOpen()) return nullptr;
  return platform::StreamOf(std::move(file), "wb");
}

// The crash handler's hold on the log: it never waits for a line to end.
bool TryLockLogForCrash() {
  return Log().mutex.try_lock();
}
void UnlockLogAfterCrash() {
  Log().mutex.unlock();
}

}  // namespace

std::optional<uint32_t> LogRunNumber(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  size_t i = kPrefix.size();
  uint64_t number = 0;
  size_t digits = 0;
  // Any count of digits: runs go on past 999,999,999 with one digit more.
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    ++digits;
    number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(name[i] - '0'),
                                uint64_t{kLastRunNumber} + 1);
    ++i;
  }
  if (digits == 0 || i == name.size() || (name[i] != '_' && name[i] != '.')) return std::nullopt;
  // Beyond the last number no run reaches; the runs after it still fit.
  if (number > kLastRunNumber) return std::nullopt;
  return static_cast<uint32_t>(number);
}

RotatedLog OpenRotatedLogFile(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct Counted {
    fs::path path;
    uint32_t number;
  };
  std::vector<Counted> counted;
  uint32_t highest = 0;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::optional<uint32_t> number = LogRunNumber(it->path().filename().string());
    if (!number) continue;
    counted.push_back({it->path(), *number});
    highest = std::max(highest, *number);
  }
  for (const Counted& c : counted) {
    if (c.number + (kRunsKept - 1) <= highest) fs::remove(c.path, ec);
  }
  RotatedLog log;
  // A file of the next number that appeared meanwhile belongs to another
  // launcher starting at the same moment: take the one after.
  for (uint32_t run = highest + 1; run <= highest + 100; ++run) {
    char name[32];
    std::snprintf(name, sizeof name, "launcher_%03u.log", run);
    log.file = CreateLogFile(folder / name);
    if (log.file != nullptr) {
      log.run = run;
      break;
    }
    if (errno != EEXIST) break;
  }
  return log;
}

void StartLauncherLog(const fs::path& program_folder) {
  fs::path folder = program_folder / "logs";
  RotatedLog opened = OpenRotatedLogFile(folder);
  if (opened.file == nullptr) {
    const fs::path documents = platform::DocumentsFolder();
    if (documents.empty()) return;
    folder = documents / "tamba" / "logs";
    opened = OpenRotatedLogFile(folder);
    if (opened.file == nullptr) return;
  }
  LauncherLog& log = Log();
  std::lock_guard lock(log.mutex);
  if (log.file != nullptr) std::fclose(log.file);
  log.file = opened.file;
  log.folder = folder;
  log.run = opened.run;
  platform::InstallCrashHandler(
      {folder, opened.run, ::fileno(opened.file), TryLockLogForCrash, UnlockLogAfterCrash});
}

std::string OneLogLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    } else {
      line += c;
    }
  }
  return line;
}

void LogLine(const char* format, ...) {
  LauncherLog& log = Log();
  std::lock_guard lock(log.mutex);
  if (log.file == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  platform::LocalTime(seconds, local);
  std::fprintf(log.file, "[%04u-%02u-%02u %02u:%02u:%02u.%03u] [t%lu] ",
               static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
               static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
               static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
               static_cast<unsigned>(ms.count()),
               static_cast<unsigned long>(platform::CurrentThreadId()));
  va_list args;
  va_start(args, format);
  std::vfprintf(log.file, format, args);
  va_end(args);
  std::fputc('\n', log.file);
  std::fflush(log.file);
}

}  // namespace launcher
