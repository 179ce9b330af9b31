#include "platform/ui_language.h"

#include <windows.h>

#include "win32_text.h"

namespace platform {

// The user's display language ("de-DE") cut to its language code.
std::string UserInterfaceLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  const LANGID language = GetUserDefaultUILanguage();
  if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0)
    return {};
  std::string code;
  for (const char c : win32::Narrow(name)) {
    if (c == '-' || c == '_' || c == '\0') break;
    code += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return code;
}

}  // namespace platform
