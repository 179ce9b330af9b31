#include "launcher/profiles/profile_texts.h"

#include <gtest/gtest.h>

#include "local_zone.h"

namespace launcher {
namespace {

constexpr int kLanguages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                              kLanguageItalian};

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
    {
      // Central Europe moves to summer time on 2025-03-30, a 23-hour day.
      LocalZone zone(kCentralEurope);
      const std::time_t march_31_0001 = 1743372060;
      EXPECT_EQ(DayText(texts, c.language, 1743371940, march_31_0001), c.yesterday);  // 30th, 23:59
      EXPECT_EQ(DayText(texts, c.language, 1743291000, 1743370200), c.today);  // 00:30 and 23:30
      EXPECT_EQ(DayText(texts, c.language, march_31_0001 + 3600, march_31_0001), c.today);  // later
      EXPECT_EQ(DayText(texts, c.language, 1743246000, march_31_0001), c.march_29);  // 29th, noon
    }
    {
      LocalZone zone(kAmericaEast);
      const std::time_t january_1_0001 = 1735707660;
      EXPECT_EQ(DayText(texts, c.language, 1735707540, january_1_0001),
                c.yesterday);  // 31st, 23:59
      EXPECT_EQ(DayText(texts, c.language, 1735621140, january_1_0001),
                c.december_30);  // 30th, 23:59
    }
  }
}

}  // namespace
}  // namespace launcher
