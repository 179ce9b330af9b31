// Errors the launcher shows: each is logged first ("error shown: %s") and
// shown in an error box titled with the launcher's name, with the
// watchdog's modal flag set while the box waits for the player.
#pragma once

#include <string>

namespace launcher {

void ShowErrorBox(const std::string& text);

// A printf-style text of the launcher's texts table.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace launcher
