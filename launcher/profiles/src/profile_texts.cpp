/*
 * Builds the short texts of the profile pages: play times, day counts, the day of a moment and the
 * note about a migrated folder. Wording comes from the launcher's texts by index, while the
 * numbers are rounded and limited here. A moment is compared with now by local day numbers, and
 * only when it is older than yesterday does it become a date. The note is cut to a byte limit
 * without splitting a character.
 */
#include "launcher/profiles/profile_texts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

#include "launcher/profiles/achievements.h"
#include "platform/local_time.h"

namespace launcher {
namespace {

constexpr size_t kTodayText = 348;
constexpr size_t kYesterdayText = 349;
constexpr size_t kOneDayText = 364;
constexpr size_t kDaysText = 365;
constexpr size_t kMigrationNoteText = 332;
// The 100 ns steps from 1601 to 1970, added to turn a Unix time into the form FormatDate is given.
constexpr uint64_t kFiletimeOf1970 = 116444736000000000u;

// A local day's number: its noon, in seconds since 1970, over 86,400, so that
// a daylight-saving change on the day moves nothing.
std::optional<int64_t> LocalNoonDay(std::time_t moment) {
  std::tm local{};
  if (!platform::LocalTime(moment, local)) return std::nullopt;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets mktime find out whether daylight saving applies at noon; the flag filled in above belongs
  // to the original moment.
  local.tm_isdst = -1;
  const std::time_t noon = std::mktime(&local);
  if (noon == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(noon) / 86400;
}

}  // namespace

std::string FormatPlayTime(const LauncherTexts& texts, int64_t seconds) {
  char text[32];
  if (seconds <= 0) return "0 h";
  if (seconds < 3600) {
    // Cut to whole minutes but at least 1, so 45 seconds show as "1 min".
    std::snprintf(text, sizeof text, "%d min", std::max(1, static_cast<int>(seconds / 60)));
    return text;
  }
  const double hours = static_cast<double>(seconds) / 3600.0;
  // From 9.95 on, tenths would round to 10.0, so whole hours take over and "10.0 h" cannot appear.
  if (hours >= 9.95) {
    std::snprintf(text, sizeof text, "%lld h", std::llround(hours));
    return text;
  }
  const long long tenths = std::llround(hours * 10);
  // Whole hours drop the decimal: 7200 seconds give "2 h", while 5400 give 15 tenths, shown as 1
  // and 5 around the language's separator.
  if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%lld h", tenths / 10);
  } else {
    const char separator = texts[kDecimalSeparatorText][0];
    std::snprintf(text, sizeof text, "%lld%c%lld h", tenths / 10, separator, tenths % 10);
  }
  return text;
}

std::string DaysText(const LauncherTexts& texts, uint32_t count) {
  if (count == 1) return texts[kOneDayText];
  char text[48];
  // The text takes an int: a count beyond it is shown as the largest one.
  std::snprintf(text, sizeof text, texts[kDaysText],
                static_cast<int>(std::min<uint32_t>(count, INT_MAX)));
  return text;
}

std::string DayText(const LauncherTexts& texts, int language, int64_t moment, std::time_t now) {
  const std::optional<int64_t> today = LocalNoonDay(now);
  const std::optional<int64_t> day = LocalNoonDay(static_cast<std::time_t>(moment));
  if (today && day) {
    const int64_t days_ago = *today - *day;
    // A moment later than now also reads as today.
    if (days_ago <= 0) return texts[kTodayText];
    if (days_ago == 1) return texts[kYesterdayText];
  }
  // A moment the calendar cannot place has no date to show.
  if (moment < 0 || !day) return {};
  // `moment` is not negative here, so the cast to unsigned keeps its value.
  return FormatDate(static_cast<uint64_t>(moment) * 10000000u + kFiletimeOf1970, language);
}

std::string CutUtf8(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // Cutting "aé", 3 bytes, to 2 lands inside the second character; the loop steps back to 1 and
  // leaves "a".
  size_t end = bytes;
  // Back over continuation bytes to the start of the character that is cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text;
}

std::string MigrationNote(const LauncherTexts& texts, std::string_view profile_folder) {
  const std::string_view format = texts[kMigrationNoteText];
  std::string note;
  // The folder is put in by hand and not through printf, so percent signs in the text or in the
  // folder's name are copied as they stand. A text without the placeholder is used unchanged.
  const size_t at = format.find("%s");
  if (at == std::string_view::npos) {
    note = format;
  } else {
    note.append(format.substr(0, at));
    note.append(profile_folder);
    note.append(format.substr(at + 2));
  }
  // The limit covers the whole note, so a long folder name costs the end of the text.
  return CutUtf8(std::move(note), kMigrationNoteBytes);
}

}  // namespace launcher
