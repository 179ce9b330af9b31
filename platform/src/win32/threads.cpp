#include "platform/threads.h"

#include <windows.h>

#include "win32_text.h"

namespace platform {

void SetCurrentThreadName(std::string_view name) {
  SetThreadDescription(GetCurrentThread(), win32::Wide(name).c_str());
}

void LowerCurrentThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace platform
