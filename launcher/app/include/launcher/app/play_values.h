// The values the Play page shows, as text: the game's exit code in its
// notice, the settings card's chips and the time played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/options/options.h"
#include "launcher/texts/texts.h"

namespace launcher {

// An exit code as the notice shows it: decimal below 0x10000, else "0x%08X".
std::string ExitCodeText(uint32_t code);
// The chips of the settings card, in their order, in the texts' language.
std::vector<std::string> SettingsChips(const Options& options, const LauncherTexts& texts);
// A duration played: "0 h", "%d min", "%d h" or hours with one decimal.
std::string FormatPlayTime(int64_t seconds, const LauncherTexts& texts);

}  // namespace launcher
