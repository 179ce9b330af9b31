/*
 * Checks the launcher's text tables, its choice of language and its labels for game controls. The
 * English tables are the reference: their size and a sample of their entries are pinned first, and
 * the other languages are then measured against them entry by entry. The tables are addressed by
 * bare numbers, so a shifted or dropped entry shows up as a wrong text under a known number. Later
 * tests cover filling gaps from English, mapping options, codes and locales to a language, and
 * keeping control codes and colours the same in translation. The tests share no state except the
 * process environment, which the locale test changes.
 */
#include "launcher/texts/texts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/texts/printf_conversions.h"
#include "platform/environment.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

// The loops below visit only what is listed here, so a new language goes into this list and into
// kTranslations. The second list leaves English out because its tests compare a table with the
// English one, and English has no words that differ from itself.
constexpr int kLanguages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                              kLanguageItalian};
constexpr int kTranslations[] = {kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                                 kLanguageItalian};

// The parts are views into `text`, which must outlive them. A separator always opens another part,
// so "a," gives "a" and "", and an empty text gives one empty part, never an empty vector.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    // For the last part `end` is npos, and the huge length that results is cut by substr to what
    // is left.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Counts matches that may overlap, since the search resumes one character after the start of the
// last match. Looking for "\r\n" in "\r\n\r\n" gives 2.
size_t Count(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// [SECTION] The English table

TEST(LauncherTexts, EnglishEntriesAreTheLaunchersOwnWords) {
  const LauncherTexts& english = TextsForLanguage(kLanguageEnglish);
  struct Case {
    size_t number;
    std::string_view text;
  };
  // The numbers are spread from the first entry, 0, to the last, 559, so an entry inserted or
  // removed in between moves at least one of these texts away from its number.
  const Case cases[] = {
      {0, "Play"},
      {13, "Play"},
      {369, "Play"},
      {9, "Version %s"},
      {43, "%d × %d times a whole number."},
      {131, "Move forward"},
      {154, "Back"},
      {156, "Press a key…"},
      {226, "Published %s · %s MB"},
      {291, "."},
      {301, "Could not save the options to %s."},
      {332,
       "Your saves, settings and achievements of this game were copied into your profile, "
       "in:\r\n%s\r\n\r\nThe game uses them there now. The files in this folder stay as they "
       "were before, as a copy.\r\n"},
      {368, "Mon,Tue,Wed,Thu,Fri,Sat,Sun"},
      {520, "%d / %d achievements · %d / %d G"},
      {559,
       "The strum switch makes each fret button strum as you press it, on every controller that "
       "plays guitar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The string_view on the right makes this a comparison of characters, not of pointers.
    EXPECT_EQ(english[c.number], c.text);
  }
  EXPECT_EQ(english.size(), 560u);
  EXPECT_TRUE(
      std::string_view(english[93])
          .starts_with(
              "How much smaller the image is drawn before it is enlarged: Ultra Quality 77 % of"));
  // The null check is an ASSERT because the next line reads the entry's first character.
  for (size_t i = 0; i < english.size(); ++i) {
    ASSERT_NE(english[i], nullptr) << i;
    EXPECT_NE(english[i][0], '\0') << i;
  }
}

// This second table is numbered on its own from 0; with 26 entries, 25 is the last.
TEST(LauncherTexts, EnglishMoreTexts) {
  const MoreTextTable& more = MoreTexts(kLanguageEnglish);
  EXPECT_EQ(more.size(), 26u);
  EXPECT_STREQ(more[0], "Welcome backstage");
  EXPECT_STREQ(more[2], "Bloom");
  EXPECT_STREQ(more[11], "Darker corners, where a venue turns it on.");
  EXPECT_STREQ(more[19], "The game lists the songs in Stagerun+'s song list.");
  EXPECT_STREQ(more[22], "Strum when a fret is pressed");
  EXPECT_STREQ(more[25], "Vocals");
  EXPECT_TRUE(std::string_view(more[14]).find("while the vuva razav is red") !=
              std::string_view::npos);
}

// [SECTION] Every language

// Each entry is there, is valid UTF-8 and takes its English entry's arguments.
template <size_t N>
void ExpectFollowsEnglish(const std::array<const char*, N>& texts,
                          const std::array<const char*, N>& english) {
  // One N serves both parameters, so tables of different lengths do not compile. An ASSERT that
  // fails here leaves only this function: the caller goes on with its next table.
  for (size_t i = 0; i < N; ++i) {
    ASSERT_NE(texts[i], nullptr) << i;
    EXPECT_NE(texts[i][0], '\0') << i;
    EXPECT_TRUE(platform::IsValidUtf8(texts[i])) << i;
    // A translation is formatted with the arguments meant for the English text. With "%s" where
    // English has "%d", formatting would read a number as a pointer.
    EXPECT_TRUE(SamePrintfConversions(texts[i], english[i]))
        << i << ": \"" << texts[i] << "\" for \"" << english[i] << "\"";
  }
}

TEST(LauncherTexts, EveryEntryIsFilledValidUtf8AndTakesTheEnglishArguments) {
  for (const int language : kLanguages) {
    SCOPED_TRACE(LanguageName(language));
    ExpectFollowsEnglish(TextsForLanguage(language), TextsForLanguage(kLanguageEnglish));
    ExpectFollowsEnglish(MoreTexts(language), MoreTexts(kLanguageEnglish));
  }
}

// Entry 332 is the one text of several lines, so it is skipped in the loop and its breaks are
// checked separately.
TEST(LauncherTexts, OnlyTheCopyNoticeBreaksLines) {
  const std::string_view english_notice = TextsForLanguage(kLanguageEnglish)[332];
  for (const int language : kLanguages) {
    SCOPED_TRACE(LanguageName(language));
    const LauncherTexts& texts = TextsForLanguage(language);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i == 332) continue;
      EXPECT_EQ(std::string_view(texts[i]).find_first_of("\r\n"), std::string_view::npos) << i;
    }
    for (const char* text : MoreTexts(language)) {
      // Building a string_view from a null pointer is undefined, so a missing entry has to stop
      // the test first.
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string_view(text).find_first_of("\r\n"), std::string_view::npos) << text;
    }
    // The path stands on a line of its own, with the same breaks as in English.
    const std::string_view notice = texts[332];
    // The English notice has four breaks: one after "in:", two after the path and one at the end.
    EXPECT_EQ(Count(notice, "\r\n"), Count(english_notice, "\r\n"));
    // Equal counts mean that no "\r" stands without its "\n"; the next line rules out a lone "\n"
    // in the same way.
    EXPECT_EQ(Count(notice, "\r"), Count(notice, "\r\n"));
    EXPECT_EQ(Count(notice, "\n"), Count(notice, "\r\n"));
    EXPECT_NE(notice.find(":\r\n%s\r\n\r\n"), std::string_view::npos);
    EXPECT_TRUE(notice.ends_with(".\r\n"));
  }
}

TEST(LauncherTexts, WeekdaysAndDecimalSeparator) {
  for (const int language : kLanguages) {
    SCOPED_TRACE(LanguageName(language));
    const LauncherTexts& texts = TextsForLanguage(language);
    // The seven names share one entry, split at its commas. A name containing a comma would raise
    // the count above 7, and a blank after a comma, as in "Mon, Tue", would fail the search for
    // spaces below.
    const std::vector<std::string_view> days = Split(texts[kWeekdayNamesText], ',');
    ASSERT_EQ(days.size(), 7u);
    for (const std::string_view day : days) {
      EXPECT_FALSE(day.empty());
      EXPECT_EQ(day.find(' '), std::string_view::npos);
    }
    EXPECT_EQ(texts[kDecimalSeparatorText][0], language == kLanguageEnglish ? '.' : ',');
  }
}

// A table left in English by mistake would pass every other test.
TEST(LauncherTexts, TranslationsHaveTheirOwnWords) {
  const LauncherTexts& english = TextsForLanguage(kLanguageEnglish);
  const MoreTextTable& english_more = MoreTexts(kLanguageEnglish);
  for (const int language : kTranslations) {
    SCOPED_TRACE(LanguageName(language));
    const LauncherTexts& texts = TextsForLanguage(language);
    size_t own = 0;
    for (size_t i = 0; i < texts.size(); ++i)
      own += std::string_view(texts[i]) != english[i];
    // More than eight tenths must differ, not all, because some texts are rightly the same in two
    // languages, such as "Version %s". For 560 entries the limit is 448, so at least 449 must
    // differ.
    EXPECT_GT(own, texts.size() * 8 / 10);
    const MoreTextTable& more = MoreTexts(language);
    size_t own_more = 0;
    // A null entry counts as not translated; the check also keeps it out of the string_view. The
    // limit for 26 entries is 208 / 10 = 20 in whole numbers, so 21 must differ.
    for (size_t i = 0; i < more.size(); ++i)
      own_more += more[i] != nullptr && std::string_view(more[i]) != english_more[i];
    EXPECT_GT(own_more, more.size() * 8 / 10);
  }
  EXPECT_STREQ(TextsForLanguage(kLanguageGerman)[0], "Spielen");
  EXPECT_STREQ(TextsForLanguage(kLanguageFrench)[0], "Jouer");
  EXPECT_STREQ(TextsForLanguage(kLanguageSpanish)[0], "Jugar");
  EXPECT_STREQ(TextsForLanguage(kLanguageItalian)[0], "Gioca");
}

// [SECTION] Completion from English

TEST(LauncherTexts, MissingTranslationsShowTheEnglishEntry) {
  const LauncherTexts& english = TextsForLanguage(kLanguageEnglish);
  // The rows are sparse and carry their own numbers. They cover a given text, an explicit null,
  // gaps, the last valid number, 559, and 560, one past the end, which must be dropped without
  // writing outside the table.
  const TextRow rows[] = {
      {0, "Spielen"},        {2, nullptr},  // given as null
      {9, "Version %s"},                    // 1 and 3 to 8 left out
      {559, "Zuletzt"},                     //
      {560, "out of range"},
  };
  const LauncherTexts completed = CompleteTexts(rows, english);
  EXPECT_STREQ(completed[0], "Spielen");
  // Both sides are plain pointers, so this asks for the very English string and not merely for
  // equal words.
  EXPECT_EQ(completed[1], english[1]);
  EXPECT_EQ(completed[2], english[2]);
  EXPECT_EQ(completed[5], english[5]);
  EXPECT_STREQ(completed[559], "Zuletzt");
  for (const char* text : completed)
    EXPECT_NE(text, nullptr);
}

// [SECTION] Languages

TEST(LauncherLanguages, OptionNamesALanguageOrTheSystemChooses) {
  // Asked once at run time because the answer depends on the machine; the options that name no
  // language must give this same value.
  const int system = SystemLauncherLanguage();
  struct Case {
    int option;
    int language;
  };
  // The language numbers have a gap at 2, so a range check from 1 to 6 would not be enough to
  // accept an option.
  const Case cases[] = {
      {1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {0, system}, {2, system}, {7, system}, {-1, system},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LauncherLanguage(c.option), c.language) << c.option;
}

TEST(LauncherLanguages, NamesAndTablesOfUnknownNumbersAreEnglish) {
  struct Case {
    int language;
    std::string_view name;
  };
  const Case cases[] = {{1, "English"},  {3, "Deutsch"}, {4, "Français"}, {5, "Español"},
                        {6, "Italiano"}, {0, "English"}, {2, "English"},  {99, "English"}};
  for (const Case& c : cases)
    EXPECT_EQ(LanguageName(c.language), c.name) << c.language;
  for (const int unknown : {0, 2, 7, -3}) {
    // Addresses are compared: an unknown number must give the English table itself, not a copy of
    // it.
    EXPECT_EQ(&TextsForLanguage(unknown), &TextsForLanguage(kLanguageEnglish)) << unknown;
    EXPECT_EQ(&MoreTexts(unknown), &MoreTexts(kLanguageEnglish)) << unknown;
    EXPECT_EQ(ControlLabels(unknown).data(), ControlLabels(kLanguageEnglish).data()) << unknown;
  }
  // Without this, a lookup that ignored its argument and returned English for everything would
  // pass the loop above.
  EXPECT_NE(&TextsForLanguage(kLanguageGerman), &TextsForLanguage(kLanguageEnglish));
}

TEST(LauncherLanguages, DesktopLanguageCodes) {
  struct Case {
    std::string_view code;
    int language;
  };
  // A code without a table of its own, and an empty code, give English and not an error.
  const Case cases[] = {{"de", 3}, {"fr", 4}, {"es", 5}, {"it", 6},
                        {"en", 1}, {"pt", 1}, {"ja", 1}, {"", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(LauncherLanguageOfCode(c.code), c.language) << c.code;
}

// Left out on Windows: there the desktop's language is the user's display
// language, which no environment variable of the process moves.
#ifndef _WIN32
TEST(LauncherLanguages, SystemLanguageFollowsTheDesktopLocale) {
  struct Case {
    const char* locale;
    int language;
  };
  const Case cases[] = {
      {"de_AT.UTF-8", 3},  // Austrian German is German
      {"fr_CA.UTF-8", 4}, {"es_MX.UTF-8", 5}, {"it_IT.UTF-8", 6}, {"pt_BR.UTF-8", 1}, {"C", 1}};
  // LANGUAGE is a list of preferences that can come ahead of LC_ALL, so a value left from the
  // desktop could decide the answer in place of the locales set below.
  platform::UnsetEnvironmentValue("LANGUAGE");
  for (const Case& c : cases) {
    platform::SetEnvironmentValue("LC_ALL", c.locale);
    // The answer must be worked out on each call: one remembered from the first locale would still
    // be 3 for "fr_CA.UTF-8".
    EXPECT_EQ(SystemLauncherLanguage(), c.language) << c.locale;
  }
  // Otherwise the last locale of the list, "C", would stay in force for tests that run later in
  // this process.
  platform::UnsetEnvironmentValue("LC_ALL");
}
#endif

// [SECTION] Control labels

TEST(ControlLabels, EnglishGroups) {
  const std::span<const ControlLabelGroup> groups = ControlLabels(kLanguageEnglish);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].title, "Guitar · Frets");
  EXPECT_EQ(groups[1].title, "Guitar · Strum and effects");
  EXPECT_EQ(groups[2].title, "Menus");
  struct Case {
    size_t group;
    size_t index;
    ControlLabel label;
  };
  // The ten cases name each label of the three groups once (5, 4 and 1). Labels stand in display
  // order, not in order of code: yellow, 13, comes before blue, 12.
  const Case cases[] = {
      {0, 0, {10, "", 0x3FAE5F, 0x0E0E10, "Green fret", ""}},
      {0, 1, {11, "", 0xD9443A, 0x0E0E10, "Red fret", ""}},
      {0, 2, {13, "", 0xE8C547, 0x0E0E10, "Yellow fret", ""}},
      {0, 3, {12, "", 0x3E82D6, 0x0E0E10, "Blue fret", ""}},
      {0, 4, {14, "", 0xEB8A35, 0x0E0E10, "Orange fret", ""}},
      {1, 0, {18, "↑", 0x2A2A30, 0xC9C9D0, "Strum up", "D-pad up"}},
      {1, 1, {19, "↓", 0x2A2A30, 0xC9C9D0, "Strum down", "D-pad down"}},
      {1, 2, {8, "WHAM", 0x2A2A30, 0xC9C9D0, "Whammy bar", "Right stick"}},
      {1, 3, {23, "FB", 0x2A2A30, 0xC5DC3A, "Flare Boost", ""}},
      {2, 0, {22, "START", 0x2A2A30, 0xC9C9D0, "Start", ""}},
  };
  EXPECT_EQ(groups[0].labels.size(), 5u);
  EXPECT_EQ(groups[1].labels.size(), 4u);
  EXPECT_EQ(groups[2].labels.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.label);
    // The sizes above are checked with EXPECT, which lets the test go on, so the index is checked
    // again before it is used.
    ASSERT_LT(c.index, groups[c.group].labels.size());
    const ControlLabel& label = groups[c.group].labels[c.index];
    EXPECT_EQ(label.code, c.label.code);
    EXPECT_EQ(label.glyph, c.label.glyph);
    EXPECT_EQ(label.chip_colour, c.label.chip_colour);
    EXPECT_EQ(label.glyph_colour, c.label.glyph_colour);
    EXPECT_EQ(label.label, c.label.label);
    EXPECT_EQ(label.alternative, c.label.alternative);
  }
}

TEST(ControlLabels, TranslationsKeepCodesAndColours) {
  const std::span<const ControlLabelGroup> english = ControlLabels(kLanguageEnglish);
  for (const int language : kTranslations) {
    SCOPED_TRACE(LanguageName(language));
    const std::span<const ControlLabelGroup> groups = ControlLabels(language);
    ASSERT_EQ(groups.size(), english.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      ASSERT_EQ(groups[g].labels.size(), english[g].labels.size());
      for (size_t i = 0; i < groups[g].labels.size(); ++i) {
        const ControlLabel& label = groups[g].labels[i];
        const ControlLabel& source = english[g].labels[i];
        EXPECT_EQ(label.code, source.code);
        EXPECT_EQ(label.chip_colour, source.chip_colour);
        EXPECT_EQ(label.glyph_colour, source.glyph_colour);
        // Glyphs and alternatives may be translated, as "WHAM" becomes "VIBR" in French, so their
        // words are not compared. What must match is whether there is one at all.
        EXPECT_EQ(label.glyph.empty(), source.glyph.empty());
        EXPECT_EQ(label.alternative.empty(), source.alternative.empty());
        EXPECT_TRUE(platform::IsValidUtf8(label.label));
      }
    }
  }
  const std::span<const ControlLabelGroup> german = ControlLabels(kLanguageGerman);
  EXPECT_EQ(german[0].title, "Gitarre · Bünde");
  EXPECT_EQ(german[1].labels[2].label, "Whammy-Hebel");
  EXPECT_EQ(german[1].labels[0].alternative, "Steuerkreuz hoch");
  EXPECT_EQ(ControlLabels(kLanguageFrench)[1].labels[2].glyph, "VIBR");
  EXPECT_EQ(ControlLabels(kLanguageSpanish)[1].labels[2].glyph, "TRÉM");
  EXPECT_EQ(ControlLabels(kLanguageItalian)[1].labels[1].label, "Plettrata giù");
}

// The numbers are the codes of the control labels, from 0 to 23. A code with a game label shows
// that label, as 10 does the first fret's; others fall back to a general text, and a number
// outside the range gives an empty label.
TEST(ControlLabels, KeyboardPlayControlLabel) {
  for (const int language : kLanguages) {
    SCOPED_TRACE(LanguageName(language));
    const LauncherTexts& texts = TextsForLanguage(language);
    // No game label: the generic name, in the language.
    EXPECT_EQ(KeyboardControlLabel(language, 0), texts[131]);
    // Both general names checked here lie at 131 plus the code: 131 + 21 = 152.
    EXPECT_EQ(KeyboardControlLabel(language, 21), texts[152]);
    EXPECT_EQ(KeyboardControlLabel(language, 23), "Flare Boost");
    EXPECT_EQ(KeyboardControlLabel(language, 10), ControlLabels(language)[0].labels[0].label);
    EXPECT_EQ(KeyboardControlLabel(language, -1), "");
    EXPECT_EQ(KeyboardControlLabel(language, 24), "");
  }
  EXPECT_EQ(KeyboardControlLabel(kLanguageEnglish, 0), "Move forward");
  EXPECT_EQ(KeyboardControlLabel(kLanguageEnglish, 12), "Blue fret");
  EXPECT_EQ(KeyboardControlLabel(kLanguageGerman, 12), "Blauer Bund");
  EXPECT_EQ(KeyboardControlLabel(kLanguageGerman, 8), "Whammy-Hebel");
}

}  // namespace
}  // namespace launcher
