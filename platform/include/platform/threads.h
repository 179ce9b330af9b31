// The calling thread as the system sees it: its name (debuggers, crash
// reports, `ps`) and its priority.
#pragma once

#include <string_view>

namespace platform {

// Names the calling thread; Linux keeps the first 15 bytes.
void SetCurrentThreadName(std::string_view name);

// Lowers the calling thread's priority a little, for work in the background
// that must not hold up the threads that draw.
void LowerCurrentThreadPriority();

}  // namespace platform
