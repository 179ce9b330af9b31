// The language the user reads the desktop in.
#pragma once

#include <string>

namespace platform {

// The user interface language as a lower-case ISO 639 code ("de", "en", ...);
// empty when the system names none (the "C" locale).
std::string UserInterfaceLanguage();

}  // namespace platform
