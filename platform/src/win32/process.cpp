/*
 * Starts child processes, waits for them and ends them, and also answers small questions about the
 * running process and system. Starting builds one command line from the argument list and may put
 * the child in a job object; the process and job handles then travel in ChildProcess. Waiting
 * closes both once the child has exited, while a timeout or a kill leaves them open, so a killed
 * child still needs a wait. Exit handlers sit in a fixed table shared by the whole process.
 */
#include "platform/process.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "win32_text.h"

namespace platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted
// when it is empty or holds a blank or a quote, with the backslashes before
// a quote (and before the closing quote) doubled.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Two for each pending backslash plus one to escape the quote itself: one backslash and a
    // quote come out as three backslashes and a quote. Before other characters the run is written
    // unchanged.
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A job object that ends every process in it when its last handle closes,
// as the system closes it when the parent ends.
HANDLE KillOnCloseJob() {
  // Null attributes make the handle non-inheritable, so a child cannot hold a copy that keeps the
  // job alive.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

StartResult Failed(const std::filesystem::path& program, DWORD error) {
  StartResult result;
  result.error = win32::ErrnoOf(error);
  result.system_error = static_cast<int>(error);
  result.message = "cannot start " + program.string() + ": " + win32::ErrorText(error);
  return result;
}

// Closing the last job handle also ends whatever still runs in the job. Resetting the struct keeps
// the closed handles from being used again.
void Release(ChildProcess& child) {
  if (child.handle) CloseHandle(reinterpret_cast<HANDLE>(child.handle));
  if (child.job) CloseHandle(reinterpret_cast<HANDLE>(child.job));
  child = ChildProcess{};
}

}  // namespace

StartResult StartProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const ProcessOptions& options) {
  std::wstring line;
  AppendArgument(line, program.wstring());
  for (const std::string& a : arguments)
    AppendArgument(line, win32::Wide(a));

  HANDLE job = nullptr;
  if (options.tied_to_parent) {
    job = KillOnCloseJob();
    if (!job) return Failed(program, GetLastError());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in its job, so nothing it starts escapes the job.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : 0);
  const std::wstring folder = options.working_folder.wstring();
  // The program is named apart from the command line, so PATH is not searched. The line is passed
  // as writable memory because CreateProcessW may change it. A null environment or folder means
  // the parent's own.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    // Read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (job) CloseHandle(job);
    return Failed(program, error);
  }
  if (job) {
    if (!AssignProcessToJobObject(job, info.hProcess)) {
      const DWORD error = GetLastError();
      // The child is still suspended here and has run none of its code; closing its handles alone
      // would leave it hanging there.
      TerminateProcess(info.hProcess, 127);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
      CloseHandle(job);
      return Failed(program, error);
    }
    ResumeThread(info.hThread);
  }
  // The process handle stays open for waiting and killing, and keeps Windows from giving the id to
  // another process.
  CloseHandle(info.hThread);
  StartResult result;
  result.ok = true;
  result.process.id = info.dwProcessId;
  result.process.handle = reinterpret_cast<intptr_t>(info.hProcess);
  result.process.job = reinterpret_cast<intptr_t>(job);
  return result;
}

WaitResult WaitForProcess(ChildProcess& child, std::chrono::milliseconds timeout) {
  WaitResult result;
  if (!child.Running() || !child.handle) {
    result.message = "no process to wait for";
    return result;
  }
  HANDLE process = reinterpret_cast<HANDLE>(child.handle);
  const int64_t ms = timeout.count() < 0 ? 0 : timeout.count();
  // A negative timeout polls once. INFINITE would mean waiting forever, so longer timeouts are
  // capped one below it, about 49.7 days.
  const DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  switch (WaitForSingleObject(process, wait)) {
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      // This closes the process handle, so the exit code has to be read first. For a tied child it
      // closes the job too, ending any descendants still in it.
      Release(child);
      result.status = WaitStatus::kExited;
      result.exit_code = static_cast<int>(code);
      return result;
    }
    case WAIT_TIMEOUT:
      result.status = WaitStatus::kTimedOut;
      return result;
    default:
      result.message = "cannot wait for the process: " + win32::ErrorText(GetLastError());
      return result;
  }
}

bool KillProcess(const ChildProcess& child) {
  if (!child.Running() || !child.handle) return false;
  return TerminateProcess(reinterpret_cast<HANDLE>(child.handle), 1) != 0;
}

// With a job this ends the child and its descendants in the job; without one, just the child.
bool KillProcessGroup(const ChildProcess& child) {
  if (!child.Running()) return false;
  if (!child.job) return KillProcess(child);
  return TerminateJobObject(reinterpret_cast<HANDLE>(child.job), 1) != 0;
}

}  // namespace platform

namespace platform {

std::string ProgramFileName(std::string_view name) {
  return std::string(name) + ".exe";
}

int64_t CurrentProcessId() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

// GetVersionEx answers what the program's manifest claims; ntdll's own call
// answers the system's number.
std::string SystemVersion() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get_version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  // RtlGetVersion expects the structure's size to be filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return "?";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

namespace {

struct ExitHandler {
  void (*handler)(int, void*);
  void* data;
};
// The handlers registered, run last first as exit runs its own.
constexpr int kMostExitHandlers = 8;
ExitHandler g_exit_handlers[kMostExitHandlers];
std::atomic<int> g_exit_handler_count{0};

// atexit takes a function without arguments, so each table slot gets its own instance, which finds
// its handler and data by the slot number. The exit status is not passed on by atexit, hence the
// 0.
template <int kSlot>
void RunExitHandler() {
  const ExitHandler& entry = g_exit_handlers[kSlot];
  entry.handler(0, entry.data);
}

template <int... kSlots>
constexpr auto MakeRunners(std::integer_sequence<int, kSlots...>) {
  return std::array<void (*)(), sizeof...(kSlots)>{&RunExitHandler<kSlots>...};
}
constexpr auto kExitRunners = MakeRunners(std::make_integer_sequence<int, kMostExitHandlers>());

}  // namespace

bool AtProcessExit(void (*handler)(int status, void* data), void* data) {
  // The atomic increment gives concurrent callers different slots. Slots 0 to 7 are accepted; the
  // ninth call gets 8 and is refused.
  const int slot = g_exit_handler_count.fetch_add(1);
  if (slot >= kMostExitHandlers) return false;
  // Filled before atexit is called, so a runner cannot find its entry empty.
  g_exit_handlers[slot] = {handler, data};
  return std::atexit(kExitRunners[slot]) == 0;
}

}  // namespace platform
