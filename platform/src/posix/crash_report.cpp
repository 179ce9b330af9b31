// Everything reachable from a signal handler here uses only open, write,
// read, close, clock_gettime, the backtrace calls (warmed up at install, so
// they do not load anything later) and plain stack buffers: no malloc, no
// stdio, no locks.

#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

struct CrashSignal {
  int number;
  const char* name;
};

constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"},
};
constexpr size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

constexpr int kMaxFrames = 64;
constexpr int kSampleWaitMs = 2000;

// Written by InstallCrashHandler (under the report mutex) before any handler
// can read it; the handlers only read.
struct Setup {
  char folder[PATH_MAX] = {};
  uint32_t run = 0;
  int log_fd = -1;
  bool (*try_lock_log)() = nullptr;
  void (*unlock_log)() = nullptr;
  long utc_offset = 0;  // seconds east of UTC, for local times without tzset
  bool installed = false;
};

Setup g_setup;
std::mutex g_report_mutex;  // one report at a time outside the crash path
std::atomic<bool> g_crashed{false};
bool g_handlers_installed = false;
struct sigaction g_previous[kCrashSignalCount];

// The backtrace request to a sampled thread: the report's descriptor while a
// request is open, -2 while the thread writes, -1 otherwise.
std::atomic<int> g_sample_fd{-1};
std::atomic<bool> g_sample_done{false};

// A stack for the crash handler, so a stack overflow of the main thread can
// still be reported.
alignas(16) char g_alt_stack[64 * 1024];

int SampleSignal() {
  return SIGRTMIN + 6;
}

// A fixed buffer over a file descriptor; notes whether every write succeeded.
struct Out {
  int fd;
  char buffer[512];
  size_t used = 0;
  bool ok = true;

  explicit Out(int f) : fd(f) {}

  void Flush() {
    size_t done = 0;
    while (done < used) {
      const ssize_t n = ::write(fd, buffer + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    used = 0;
  }
  void Char(char c) {
    if (used == sizeof buffer) Flush();
    buffer[used++] = c;
  }
  void Text(const char* text) {
    while (*text != '\0')
      Char(*text++);
  }
  void Text(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
      Char(text[i]);
  }
  void Decimal(uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n < min_digits)
      digits[n++] = '0';
    while (n > 0)
      Char(digits[--n]);
  }
  void Signed(int64_t value) {
    if (value < 0) {
      Char('-');
      Decimal(static_cast<uint64_t>(-(value + 1)) + 1);
    } else {
      Decimal(static_cast<uint64_t>(value));
    }
  }
  void Hex(uint64_t value, int min_digits, bool upper) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = alphabet[value & 15];
      value >>= 4;
    } while (value != 0);
    while (n < min_digits)
      digits[n++] = '0';
    while (n > 0)
      Char(digits[--n]);
  }
  void Pointer(const void* p) {
    if (p == nullptr) {
      Text("(nil)");
      return;
    }
    Text("0x");
    Hex(reinterpret_cast<uintptr_t>(p), 1, false);
  }
};

// Local date and time to the millisecond from the offset noted at install.
void WriteLocalTime(Out& out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = static_cast<int64_t>(now.tv_sec) + g_setup.utc_offset;
  int64_t days = seconds / 86400;
  int64_t of_day = seconds % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.Decimal(static_cast<uint64_t>(year), 4);
  out.Char('-');
  out.Decimal(static_cast<uint64_t>(month), 2);
  out.Char('-');
  out.Decimal(static_cast<uint64_t>(day), 2);
  out.Char(' ');
  out.Decimal(static_cast<uint64_t>(of_day / 3600), 2);
  out.Char(':');
  out.Decimal(static_cast<uint64_t>(of_day / 60 % 60), 2);
  out.Char(':');
  out.Decimal(static_cast<uint64_t>(of_day % 60), 2);
  out.Char('.');
  out.Decimal(static_cast<uint64_t>(now.tv_nsec / 1000000), 3);
}

void WriteReportName(Out& out, const char* kind) {
  out.Text("launcher_");
  out.Decimal(g_setup.run, 3);
  out.Char('_');
  out.Text(kind);
  out.Text(".dmp");
}

int64_t ThreadId() {
  return static_cast<int64_t>(::syscall(SYS_gettid));
}

void WriteOwnBacktrace(Out& out) {
  out.Text("backtrace of thread ");
  out.Signed(ThreadId());
  out.Text(":\n");
  out.Flush();
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, out.fd);
}

// A sampled thread's answer: its own backtrace into the open report.
void OnSampleSignal(int, siginfo_t*, void*) {
  const int saved_errno = errno;
  int fd = g_sample_fd.load();
  if (fd >= 0 && g_sample_fd.compare_exchange_strong(fd, -2)) {
    Out out(fd);
    WriteOwnBacktrace(out);
    g_sample_fd.store(-1);
    g_sample_done.store(true);
  }
  errno = saved_errno;
}

void SleepMs(long ms) {
  timespec pause{0, ms * 1000000};
  ::nanosleep(&pause, nullptr);
}

// Not signal-safe (it waits); only for reports written outside a crash.
void WriteSampledBacktrace(Out& out, int64_t thread) {
  out.Flush();
  g_sample_done.store(false);
  g_sample_fd.store(out.fd);
  if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(thread), SampleSignal()) != 0) {
    g_sample_fd.store(-1);
    out.Text("thread ");
    out.Signed(thread);
    out.Text(" does not exist\n");
    return;
  }
  for (int waited = 0; waited < kSampleWaitMs && !g_sample_done.load(); ++waited)
    SleepMs(1);
  if (g_sample_done.load()) return;
  int expected = out.fd;
  if (g_sample_fd.compare_exchange_strong(expected, -1)) {
    out.Text("thread ");
    out.Signed(thread);
    out.Text(" did not answer for its backtrace\n");
    return;
  }
  // The thread took the request just now: the report must stay open until
  // it is done writing.
  while (!g_sample_done.load())
    SleepMs(1);
}

size_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  while (used + 1 < size) {
    const ssize_t n = ::read(fd, buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  buffer[used] = '\0';
  return used;
}

// One line per thread: id, scheduler state and name, from /proc/self/task.
void WriteThreadList(Out& out) {
  out.Text("\nthreads (id, state, name):\n");
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    out.Text("  (the thread list cannot be read)\n");
    return;
  }
  alignas(8) char entries[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const char* entry = entries + at;
      unsigned short length;
      std::memcpy(&length, entry + 16, sizeof length);  // d_reclen
      const char* name = entry + 19;                    // d_name
      at += length;
      if (name[0] < '0' || name[0] > '9') continue;
      char path[64] = "/proc/self/task/";
      size_t p = std::strlen(path);
      for (const char* c = name; *c != '\0' && p + 6 < sizeof path; ++c)
        path[p++] = *c;
      std::memcpy(path + p, "/stat", 6);
      char stat[512];
      const size_t size = ReadSmallFile(path, stat, sizeof stat);
      // "<id> (<name>) <state> ...": the name may hold ')' itself.
      const char* open = static_cast<const char*>(std::memchr(stat, '(', size));
      const char* close = nullptr;
      for (size_t i = size; i > 0; --i) {
        if (stat[i - 1] == ')') {
          close = stat + i - 1;
          break;
        }
      }
      out.Text("  ");
      out.Text(name);
      if (open != nullptr && close != nullptr && close > open && close + 2 < stat + size) {
        out.Char(' ');
        out.Char(close[2]);
        out.Char(' ');
        out.Text(open + 1, static_cast<size_t>(close - open - 1));
      }
      out.Char('\n');
    }
  }
  ::close(dir);
}

struct CrashInfo {
  int signal;
  const void* address;
};

const char* SignalName(int signal) {
  for (const CrashSignal& s : kCrashSignals) {
    if (s.number == signal) return s.name;
  }
  return "signal";
}

bool ValidKind(std::string_view kind) {
  if (kind.empty() || kind.size() > 16) return false;
  for (char c : kind) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// The report itself.  `crash` is set on the crash path, which must not wait
// for another thread; otherwise `thread` is sampled.
bool WriteReportFile(const char* kind, const CrashInfo* crash, int64_t thread) {
  char path[PATH_MAX + 64];
  size_t used = std::strlen(g_setup.folder);
  if (used + 40 > sizeof path) return false;
  std::memcpy(path, g_setup.folder, used);
  path[used++] = '/';
  {
    // The name, formatted into the path buffer by a descriptor-less Out.
    Out name(-1);
    WriteReportName(name, kind);
    std::memcpy(path + used, name.buffer, name.used);
    used += name.used;
    path[used] = '\0';
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  Out out(fd);
  out.Text("Corvane Launcher report\nkind: ");
  out.Text(kind);
  out.Text("\ntime: ");
  WriteLocalTime(out);
  out.Text("\nprocess: ");
  out.Signed(::getpid());
  out.Text("\nrun: ");
  out.Decimal(g_setup.run);
  out.Char('\n');
  if (crash != nullptr) {
    out.Text("signal: ");
    out.Decimal(static_cast<uint64_t>(crash->signal));
    out.Text(" (");
    out.Text(SignalName(crash->signal));
    out.Text("), address ");
    out.Pointer(crash->address);
    out.Text("\nthread: ");
    out.Signed(ThreadId());
    out.Text("\n\n");
    WriteOwnBacktrace(out);
  } else if (thread != 0) {
    out.Char('\n');
    if (thread == ThreadId()) {
      WriteOwnBacktrace(out);
    } else {
      WriteSampledBacktrace(out, thread);
    }
  }
  WriteThreadList(out);
  out.Flush();
  const bool ok = out.ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void WriteCrashLine(int signal, const void* address) {
  if (g_setup.log_fd < 0) return;
  if (g_setup.try_lock_log != nullptr && !g_setup.try_lock_log()) return;
  // Log lines are flushed whole, so nothing of another line is pending in
  // the log's buffer while its lock is held here.
  Out out(g_setup.log_fd);
  out.Char('[');
  WriteLocalTime(out);
  out.Text("] [t");
  out.Signed(ThreadId());
  out.Text("] crashed: exception 0x");
  out.Hex(static_cast<uint64_t>(signal), 8, true);
  out.Text(" at ");
  out.Pointer(address);
  out.Text("; writing ");
  WriteReportName(out, "crash");
  out.Char('\n');
  out.Flush();
  if (g_setup.unlock_log != nullptr) g_setup.unlock_log();
}

int SignalIndex(int signal) {
  for (size_t i = 0; i < kCrashSignalCount; ++i) {
    if (kCrashSignals[i].number == signal) return static_cast<int>(i);
  }
  return -1;
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  ReportCrash(signal, info != nullptr ? info->si_addr : nullptr);
  const int index = SignalIndex(signal);
  const struct sigaction previous = g_previous[index];
  errno = saved_errno;
  ::sigaction(signal, &previous, nullptr);
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: the signal stays blocked until this handler returns,
  // then ends the process (a fault would otherwise repeat on return anyway).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

int64_t CurrentThreadId() {
  return ThreadId();
}

bool InstallCrashHandler(const CrashReportSetup& setup) {
  std::lock_guard lock(g_report_mutex);
  const std::string folder = setup.folder.string();
  if (folder.empty() || folder.size() >= sizeof g_setup.folder) return false;
  std::memcpy(g_setup.folder, folder.c_str(), folder.size() + 1);
  g_setup.run = setup.run;
  g_setup.log_fd = setup.log_fd;
  g_setup.try_lock_log = setup.try_lock_log;
  g_setup.unlock_log = setup.unlock_log;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  g_setup.utc_offset = local.tm_gmtoff;
  g_setup.installed = true;
  if (g_handlers_installed) return true;

  // backtrace loads its unwinder on first use, which allocates.
  void* warm[2];
  ::backtrace(warm, 2);

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);

  struct sigaction sample {};
  sample.sa_sigaction = OnSampleSignal;
  sample.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigemptyset(&sample.sa_mask);
  if (::sigaction(SampleSignal(), &sample, nullptr) != 0) return false;

  struct sigaction crash {};
  crash.sa_sigaction = OnCrashSignal;
  crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&crash.sa_mask);
  for (size_t i = 0; i < kCrashSignalCount; ++i) {
    if (::sigaction(kCrashSignals[i].number, &crash, &g_previous[i]) != 0) return false;
  }
  g_handlers_installed = true;
  return true;
}

uint32_t CrashReportRun() {
  std::lock_guard lock(g_report_mutex);
  return g_setup.installed ? g_setup.run : 0;
}

bool WriteCrashReport(std::string_view kind, int64_t thread) {
  if (!ValidKind(kind)) return false;
  char name[17];
  std::memcpy(name, kind.data(), kind.size());
  name[kind.size()] = '\0';
  std::lock_guard lock(g_report_mutex);
  if (!g_setup.installed) return false;
  return WriteReportFile(name, nullptr, thread);
}

bool ReportCrash(int signal, const void* address) {
  if (g_crashed.exchange(true)) return false;
  if (!g_setup.installed) return false;
  WriteCrashLine(signal, address);
  const CrashInfo crash{signal, address};
  return WriteReportFile("crash", &crash, 0);
}

}  // namespace platform
