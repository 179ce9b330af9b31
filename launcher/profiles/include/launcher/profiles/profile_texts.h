// The wording of durations, day counts and days on the profile pages and in
// the launcher's header, in the language of the texts given.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "launcher/texts/texts.h"

namespace launcher {

// "0 h", "%d min" (at least 1), or hours: whole from 9.95 h on, else with one
// decimal after the language's separator when it is not 0 ("1.5 h", "2 h").
std::string FormatPlayTime(const LauncherTexts& texts, int64_t seconds);

// "1 day", or "%d days" with the count.
std::string DaysText(const LauncherTexts& texts, uint32_t count);

// "today" (or a moment later than now), "yesterday", or the moment's date as
// FormatDate writes it in the language, by local days.
std::string DayText(const LauncherTexts& texts, int language, int64_t moment, std::time_t now);

// The note a migration leaves in the installation's user data: text 332 with
// the profile's folder, lines ending in CR LF, at most kMigrationNoteBytes bytes (a
// longer one is cut before a character, never inside one).
inline constexpr size_t kMigrationNoteBytes = 1023;
std::string MigrationNote(const LauncherTexts& texts, std::string_view profile_folder);

// `text` cut to at most `bytes` bytes before a UTF-8 character.
std::string CutUtf8(std::string text, size_t bytes);

}  // namespace launcher
