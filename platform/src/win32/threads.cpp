#include "platform/threads.h"

#include <windows.h>

#include "win32_text.h"

namespace platform {

// SetThreadDescription came with Windows 10 1607 and is looked up, so that
// older systems start too (and mingw-w64 10 does not declare it).
void SetCurrentThreadName(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), win32::Wide(name).c_str());
}

void LowerCurrentThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace platform
