/*
 * Checks the wording of play times, day counts and dates in the five languages, and the note left
 * after a migration. Each test gets its LauncherTexts for a language and passes them to the
 * function, and DayText also takes the language number, which decides the order and separators of
 * a date. The current time is an argument of DayText, so the tests fix both the moment and the
 * zone. The note and CutUtf8 share a concern with length in bytes, not characters.
 */
#include "launcher/profiles/profile_texts.h"

#include <gtest/gtest.h>

#include "local_zone.h"

namespace launcher {
namespace {

constexpr int kLanguages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                              kLanguageItalian};

// Minutes are cut, not rounded (119 seconds is 1 min), but any play below a minute shows as 1 min
// rather than nothing. From one hour on, tenths are shown until the value rounds to 10: 35,820
// seconds is 9.95 hours and becomes "10 h". Above that, whole hours are rounded, so 10.5 becomes
// 11. A whole number of hours has no decimal.
TEST(ProfileTexts, PlayTimeInMinutesHoursAndTenthsInEveryLanguage) {
  struct Case {
    int64_t seconds;
    const char* english;
    const char* others;  // the decimal comma
  };
  const Case cases[] = {
      {-5, "0 h", "0 h"},         {0, "0 h", "0 h"},         {1, "1 min", "1 min"},
      {59, "1 min", "1 min"},     {119, "1 min", "1 min"},   {120, "2 min", "2 min"},
      {3599, "59 min", "59 min"}, {3600, "1 h", "1 h"},      {5400, "1.5 h", "1,5 h"},
      {7200, "2 h", "2 h"},       {35640, "9.9 h", "9,9 h"}, {35820, "10 h", "10 h"},
      {36000, "10 h", "10 h"},    {37800, "11 h", "11 h"},   {360000, "100 h", "100 h"},
  };
  for (int language : kLanguages) {
    const LauncherTexts& texts = TextsForLanguage(language);
    for (const Case& c : cases) {
      EXPECT_EQ(FormatPlayTime(texts, c.seconds),
                language == kLanguageEnglish ? c.english : c.others)
          << "language " << language << ", " << c.seconds << " s";
    }
  }
}

// Only 1 takes the singular; zero takes the plural in all five languages, in French too.
TEST(ProfileTexts, DayCountsInEveryLanguage) {
  struct Case {
    int language;
    const char* zero;
    const char* one;
    const char* many;  // 31
  };
  const Case cases[] = {
      {kLanguageEnglish, "0 days", "1 day", "31 days"},
      {kLanguageGerman, "0 Tage", "1 Tag", "31 Tage"},
      {kLanguageFrench, "0 jours", "1 jour", "31 jours"},
      {kLanguageSpanish, "0 días", "1 día", "31 días"},
      {kLanguageItalian, "0 giorni", "1 giorno", "31 giorni"},
  };
  for (const Case& c : cases) {
    const LauncherTexts& texts = TextsForLanguage(c.language);
    EXPECT_EQ(DaysText(texts, 0), c.zero);
    EXPECT_EQ(DaysText(texts, 1), c.one);
    EXPECT_EQ(DaysText(texts, 31), c.many);
  }
}

// What counts is the calendar day in the local zone, not the hours gone by. Two minutes across
// midnight make "yesterday", while 22 hours within one day are still "today".
TEST(ProfileTexts, DaysByLocalCalendarInEveryLanguage) {
  struct Case {
    int language;
    const char* today;
    const char* yesterday;
    const char* march_29;
    const char* december_30;
  };
  const Case cases[] = {
      {kLanguageEnglish, "today", "yesterday", "03/29/2025", "12/30/2024"},
      {kLanguageGerman, "heute", "gestern", "29.03.2025", "30.12.2024"},
      {kLanguageFrench, "aujourd’hui", "hier", "29/03/2025", "30/12/2024"},
      {kLanguageSpanish, "hoy", "ayer", "29/03/2025", "30/12/2024"},
      {kLanguageItalian, "oggi", "ieri", "29/03/2025", "30/12/2024"},
  };
  for (const Case& c : cases) {
    const LauncherTexts& texts = TextsForLanguage(c.language);
    if (kZoneRulesKept) {
      // Central Europe moves to summer time on 2025-03-30, a 23-hour day.
      LocalZone zone(kCentralEurope);
      const std::time_t march_31_0001 = 1743372060;
      EXPECT_EQ(DayText(texts, c.language, 1743371940, march_31_0001), c.yesterday);  // 30th, 23:59
      EXPECT_EQ(DayText(texts, c.language, 1743291000, 1743370200), c.today);  // 00:30 and 23:30
      EXPECT_EQ(DayText(texts, c.language, march_31_0001 + 3600, march_31_0001), c.today);  // later
      EXPECT_EQ(DayText(texts, c.language, 1743246000, march_31_0001), c.march_29);  // 29th, noon
    }
    {
      // The 30th at 23:59 is only 24 hours and 2 minutes before now, yet two calendar days back,
      // so it gets a date, and one in the old year.
      LocalZone zone(kAmericaEast);
      const std::time_t january_1_0001 = 1735707660;
      EXPECT_EQ(DayText(texts, c.language, 1735707540, january_1_0001),
                c.yesterday);  // 31st, 23:59
      EXPECT_EQ(DayText(texts, c.language, 1735621140, january_1_0001),
                c.december_30);  // 30th, 23:59
    }
  }
}

// The migration's note: the folder in its place, CR LF line ends, and a
// note for a very long folder cut to 1,023 bytes before a character.
TEST(ProfileTexts, TheMigrationNoteKeepsItsLineEndsAndItsSize) {
  const LauncherTexts& english = TextsForLanguage(kLanguageEnglish);
  EXPECT_EQ(MigrationNote(english, "/home/ann/Brakmoor Forge/profiles/0123456789ABCDEF"),
            "Your saves, settings and achievements of this game were copied into your profile, "
            "in:\r\n/home/ann/Brakmoor Forge/profiles/0123456789ABCDEF\r\n\r\nThe game uses "
            "them there now. The files in this folder stay as they were before, as a copy.\r\n");
  for (const int language : kLanguages) {
    // A folder this short leaves the note uncut, so its own line end must be there in every
    // language.
    const std::string note = MigrationNote(TextsForLanguage(language), "/p");
    EXPECT_EQ(note.substr(note.size() - 2), "\r\n") << language;
    // Every line feed follows a carriage return.
    for (size_t at = note.find('\n'); at != std::string::npos; at = note.find('\n', at + 1))
      EXPECT_EQ(note[at - 1], '\r') << language;
  }
  // A folder of 700 two-byte characters ("é") and one more byte each way.
  for (const std::string lead : {"", "x"}) {
    std::string folder = lead;
    for (int i = 0; i < 700; ++i)
      folder += "\xC3\xA9";
    const std::string note = MigrationNote(english, folder);
    EXPECT_LE(note.size(), 1023u);
    EXPECT_GE(note.size(), 1022u);
    // The cut comes off the end, so the opening words are still there.
    EXPECT_EQ(note.substr(0, 20), "Your saves, settings");
    // It ends on a whole character.
    EXPECT_NE(static_cast<unsigned char>(note.back()), 0xC3u) << lead;
  }
  // The euro sign takes three bytes. With a limit of 4 only two are left for it, so the result is
  // shorter than the limit instead of ending in a broken character.
  EXPECT_EQ(CutUtf8("ab\xE2\x82\xAC", 4), "ab");  // "€" does not fit
  EXPECT_EQ(CutUtf8("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(CutUtf8("abc", 0), "");
}

}  // namespace
}  // namespace launcher
