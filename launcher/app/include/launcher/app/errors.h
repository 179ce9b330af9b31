// Errors the launcher shows: each is logged first ("error shown: %s") and
// shown in an error box titled with the launcher's name, with the
// watchdog's modal flag set while the box waits for the player.
#pragma once

#include <string>

#include "launcher/texts/texts.h"

namespace launcher {

void ShowErrorBox(const std::string& text);

}  // namespace launcher
