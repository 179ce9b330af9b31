// What the Windows backends share: UTF-8 <-> UTF-16 and the system's error
// texts.  Private to platform/src/win32.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for an error code, without the trailing line break.
std::string ErrorText(DWORD error);

// The errno value nearest to a Windows error code, for the records that carry
// one (FileResult::error); EIO when none is near.
int ErrnoOf(DWORD error);

}  // namespace platform::win32
