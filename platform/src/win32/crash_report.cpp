// Crash reports as minidumps: an unhandled-exception filter writes the
// "crash" dump with the exception's record and context; the other kinds are
// written on request, with the stacks of every thread.  The filter runs on
// the crashing thread with the heap possibly broken: it formats into stack
// buffers and calls only the system.

#include "platform/crash_report.h"

#include <windows.h>
// clang-format off
#include <dbghelp.h>
#include <io.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct Setup {
  wchar_t folder[MAX_PATH] = {};
  uint32_t run = 0;
  int log_fd = -1;
  bool (*try_lock_log)() = nullptr;
  void (*unlock_log)() = nullptr;
  bool installed = false;
};

Setup g_setup;
std::mutex g_report_mutex;  // one report at a time outside the crash path
std::atomic<bool> g_crashed{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
bool g_filter_installed = false;

// A fixed buffer of text, written to a CRT descriptor at once.
struct Line {
  char text[256];
  size_t used = 0;
  void Char(char c) {
    if (used + 1 < sizeof text) text[used++] = c;
  }
  void Text(const char* s) {
    while (*s)
      Char(*s++);
  }
  void Decimal(uint64_t value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 24);
    for (int i = n; i < width; ++i)
      Char('0');
    while (n > 0)
      Char(digits[--n]);
  }
  void Hex(uint64_t value, int width, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char out[16];
    int n = 0;
    do {
      out[n++] = digits[value & 15];
      value >>= 4;
    } while (value != 0 && n < 16);
    for (int i = n; i < width; ++i)
      Char('0');
    while (n > 0)
      Char(out[--n]);
  }
};

void LocalTime(Line& line) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  line.Decimal(t.wYear, 4);
  line.Char('-');
  line.Decimal(t.wMonth, 2);
  line.Char('-');
  line.Decimal(t.wDay, 2);
  line.Char(' ');
  line.Decimal(t.wHour, 2);
  line.Char(':');
  line.Decimal(t.wMinute, 2);
  line.Char(':');
  line.Decimal(t.wSecond, 2);
  line.Char('.');
  line.Decimal(t.wMilliseconds, 3);
}

void ReportName(Line& line, const char* kind) {
  line.Text("launcher_");
  line.Decimal(g_setup.run, 3);
  line.Char('_');
  line.Text(kind);
  line.Text(".dmp");
}

bool ValidKind(std::string_view kind) {
  return kind == "crash" || kind == "stall" || kind == "hang" || kind == "closing";
}

void WriteCrashLine(uint32_t code, const void* address) {
  if (g_setup.log_fd < 0) return;
  if (g_setup.try_lock_log != nullptr && !g_setup.try_lock_log()) return;
  Line line;
  line.Char('[');
  LocalTime(line);
  line.Text("] [t");
  line.Decimal(GetCurrentThreadId());
  line.Text("] crashed: exception 0x");
  line.Hex(code, 8, true);
  line.Text(" at 0x");
  line.Hex(reinterpret_cast<uintptr_t>(address), 1, false);
  line.Text("; writing ");
  ReportName(line, "crash");
  line.Char('\n');
  _write(g_setup.log_fd, line.text, static_cast<unsigned>(line.used));
  if (g_setup.unlock_log != nullptr) g_setup.unlock_log();
}

// Writes "<folder>\launcher_NNN_<kind>.dmp"; `exception` is the crash's,
// null for the other kinds.
bool WriteDump(const char* kind, EXCEPTION_POINTERS* exception) {
  wchar_t path[MAX_PATH + 64];
  size_t used = wcslen(g_setup.folder);
  if (used + 40 > MAX_PATH + 64) return false;
  std::memcpy(path, g_setup.folder, used * sizeof(wchar_t));
  path[used++] = L'\\';
  Line name;
  ReportName(name, kind);
  for (size_t i = 0; i < name.used; ++i)
    path[used++] = static_cast<wchar_t>(name.text[i]);
  path[used] = L'\0';
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = FALSE;
  // The threads' own data and the memory their stacks point into, the
  // unloaded modules and the open handles: what a crash is read back with.
  const auto type =
      static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithProcessThreadData |
                                 MiniDumpWithIndirectlyReferencedMemory |
                                 MiniDumpWithUnloadedModules | MiniDumpWithHandleData);
  const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type,
                                    exception ? &info : nullptr, nullptr, nullptr);
  const BOOL flushed = FlushFileBuffers(file);
  CloseHandle(file);
  return ok && flushed;
}

bool Report(uint32_t code, const void* address, EXCEPTION_POINTERS* exception) {
  if (g_crashed.exchange(true)) return false;
  if (!g_setup.installed) return false;
  WriteCrashLine(code, address);
  return WriteDump("crash", exception);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception ? exception->ExceptionRecord : nullptr;
  Report(record ? record->ExceptionCode : 0, record ? record->ExceptionAddress : nullptr,
         exception);
  return g_previous ? g_previous(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int64_t CurrentThreadId() {
  return GetCurrentThreadId();
}

bool InstallCrashHandler(const CrashReportSetup& setup) {
  std::lock_guard lock(g_report_mutex);
  const std::wstring folder = setup.folder.wstring();
  if (folder.empty() || folder.size() >= MAX_PATH) return false;
  std::memcpy(g_setup.folder, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
  g_setup.run = setup.run;
  g_setup.log_fd = setup.log_fd;
  g_setup.try_lock_log = setup.try_lock_log;
  g_setup.unlock_log = setup.unlock_log;
  g_setup.installed = true;
  if (!g_filter_installed) {
    g_previous = SetUnhandledExceptionFilter(OnUnhandledException);
    g_filter_installed = true;
  }
  return true;
}

uint32_t CrashReportRun() {
  std::lock_guard lock(g_report_mutex);
  return g_setup.installed ? g_setup.run : 0;
}

// A minidump holds every thread's stack, so `thread` needs no sampling.
bool WriteCrashReport(std::string_view kind, int64_t /*thread*/) {
  if (!ValidKind(kind)) return false;
  char name[17];
  std::memcpy(name, kind.data(), kind.size());
  name[kind.size()] = '\0';
  std::lock_guard lock(g_report_mutex);
  if (!g_setup.installed) return false;
  return WriteDump(name, nullptr);
}

bool ReportCrash(int signal, const void* address) {
  return Report(static_cast<uint32_t>(signal), address, nullptr);
}

}  // namespace platform
