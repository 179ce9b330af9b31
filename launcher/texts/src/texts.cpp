/*
 * Looks up the launcher's wording by language number and formats texts and dates. The rows from
 * the language headers are checked by static_assert and built into constexpr tables, so a gap or a
 * mismatched printf conversion stops the build. One Language record ties a language's tables
 * together, and the lookups of names, texts and labels go through LanguageOrEnglish, so an unknown
 * number reads as English. LauncherLanguage turns an option into a language number, asking the
 * system when the option names none. The tables are constant, so the lookups need no lock and
 * their results stay valid for the whole run.
 */
#include "launcher/texts/texts.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "english_texts.h"
#include "french_texts.h"
#include "german_texts.h"
#include "italian_texts.h"
#include "launcher/texts/printf_conversions.h"
#include "platform/local_time.h"
#include "platform/ui_language.h"
#include "spanish_texts.h"

namespace launcher {
namespace {

using namespace texts_table;

// [SECTION] Checks made when the tables are compiled

// Every entry in its place: row i is entry i, with a text.
template <size_t N>
constexpr bool EveryEntryInPlace(const TextRow (&rows)[N], size_t count) {
  // The count is compared first, so a table with a row too many fails as surely as one with a row
  // missing.
  if (N != count) return false;
  for (size_t i = 0; i < N; ++i) {
    // An empty text is refused like a null one: it would show as a blank control without any other
    // sign.
    if (rows[i].number != i || rows[i].text == nullptr || rows[i].text[0] == '\0') return false;
  }
  return true;
}

// A translation's rows name each entry once, in order, and each takes the
// arguments of the English entry it stands for.
template <size_t N, size_t E>
constexpr bool FollowsEnglish(const TextRow (&rows)[N], const TextRow (&english)[E]) {
  for (size_t i = 0; i < N; ++i) {
    // The bound on the number comes first because it indexes the English table below. Requiring a
    // strict rise rejects duplicates as well as rows out of order: 0, 2, 2 fails at the third row.
    if (rows[i].number >= E || (i > 0 && rows[i].number <= rows[i - 1].number)) return false;
    // A row with a null text passes here; EveryEntryInPlace is the check that refuses it. Matching
    // conversions matter because FormatText reads its arguments as the format says, so a "%s"
    // where English has "%d" would read a number as a pointer.
    if (rows[i].text != nullptr &&
        !SamePrintfConversions(rows[i].text, english[rows[i].number].text))
      return false;
  }
  return true;
}

// Every table of ours is whole; the completion from English only covers a
// translation that falls behind.
static_assert(EveryEntryInPlace(kEnglishTexts, kLauncherTextCount));
static_assert(EveryEntryInPlace(kEnglishMoreTexts, kMoreTextCount));
static_assert(EveryEntryInPlace(kGermanTexts, kLauncherTextCount));
static_assert(EveryEntryInPlace(kFrenchTexts, kLauncherTextCount));
static_assert(EveryEntryInPlace(kSpanishTexts, kLauncherTextCount));
static_assert(EveryEntryInPlace(kItalianTexts, kLauncherTextCount));
static_assert(EveryEntryInPlace(kGermanMoreTexts, kMoreTextCount));
static_assert(EveryEntryInPlace(kFrenchMoreTexts, kMoreTextCount));
static_assert(EveryEntryInPlace(kSpanishMoreTexts, kMoreTextCount));
static_assert(EveryEntryInPlace(kItalianMoreTexts, kMoreTextCount));
static_assert(FollowsEnglish(kGermanTexts, kEnglishTexts));
static_assert(FollowsEnglish(kFrenchTexts, kEnglishTexts));
static_assert(FollowsEnglish(kSpanishTexts, kEnglishTexts));
static_assert(FollowsEnglish(kItalianTexts, kEnglishTexts));
static_assert(FollowsEnglish(kGermanMoreTexts, kEnglishMoreTexts));
static_assert(FollowsEnglish(kFrenchMoreTexts, kEnglishMoreTexts));
static_assert(FollowsEnglish(kSpanishMoreTexts, kEnglishMoreTexts));
static_assert(FollowsEnglish(kItalianMoreTexts, kEnglishMoreTexts));

// [SECTION] The tables

constexpr LauncherTexts kEnglish = CompleteTexts(kEnglishTexts, LauncherTexts{});
// The translations are completed from kEnglish, which therefore has to be defined above them.
constexpr LauncherTexts kGerman = CompleteTexts(kGermanTexts, kEnglish);
constexpr LauncherTexts kFrench = CompleteTexts(kFrenchTexts, kEnglish);
constexpr LauncherTexts kSpanish = CompleteTexts(kSpanishTexts, kEnglish);
constexpr LauncherTexts kItalian = CompleteTexts(kItalianTexts, kEnglish);

// MoreTexts are not completed: a missing entry stays null for its caller.
template <size_t N>
constexpr MoreTextTable MoreTextsOf(const TextRow (&rows)[N]) {
  // The braces set the whole table to null first, so an entry that no row names stays null.
  MoreTextTable texts{};
  for (const TextRow& row : rows) {
    if (row.number < texts.size()) texts[row.number] = row.text;
  }
  return texts;
}

constexpr MoreTextTable kEnglishMore = MoreTextsOf(kEnglishMoreTexts);
constexpr MoreTextTable kGermanMore = MoreTextsOf(kGermanMoreTexts);
constexpr MoreTextTable kFrenchMore = MoreTextsOf(kFrenchMoreTexts);
constexpr MoreTextTable kSpanishMore = MoreTextsOf(kSpanishMoreTexts);
constexpr MoreTextTable kItalianMore = MoreTextsOf(kItalianMoreTexts);

// [SECTION] Control labels

// The words of the control labels in one language.
struct LabelWords {
  // The rows of kLabelWords fill these fields by position, so a field added or moved here needs
  // the same change in all five rows. Neighbours share a type, and a swap would compile.
  std::string_view frets;
  std::string_view strum_and_effects;
  std::string_view menus;
  std::string_view green_fret;
  std::string_view red_fret;
  std::string_view yellow_fret;
  std::string_view blue_fret;
  std::string_view orange_fret;
  std::string_view strum_up;
  std::string_view strum_down;
  std::string_view whammy_bar;
  std::string_view whammy_glyph;
  std::string_view dpad_up;
  std::string_view dpad_down;
  std::string_view right_stick;
};

// clang-format off
constexpr LabelWords kLabelWords[] = {
    {"Guitar · Frets", "Guitar · Strum and effects", "Menus", "Green fret", "Red fret", "Yellow fret", "Blue fret", "Orange fret", "Strum up", "Strum down", "Whammy bar", "WHAM", "D-pad up", "D-pad down", "Right stick"},
    {"Gitarre · Bünde", "Gitarre · Anschlag und Effekte", "Menüs", "Grüner Bund", "Roter Bund", "Gelber Bund", "Blauer Bund", "Oranger Bund", "Anschlag hoch", "Anschlag runter", "Whammy-Hebel", "WHAM", "Steuerkreuz hoch", "Steuerkreuz runter", "Rechter Stick"},
    {"Guitare · Frettes", "Guitare · Grattage et effets", "Menus", "Frette verte", "Frette rouge", "Frette jaune", "Frette bleue", "Frette orange", "Grattage haut", "Grattage bas", "Levier de vibrato", "VIBR", "Croix haut", "Croix bas", "Stick droit"},
    {"Guitarra · Trastes", "Guitarra · Rasgueo y efectos", "Menús", "Traste verde", "Traste rojo", "Traste amarillo", "Traste azul", "Traste naranja", "Rasgueo arriba", "Rasgueo abajo", "Palanca de trémolo", "TRÉM", "Cruceta arriba", "Cruceta abajo", "Stick derecho"},
    {"Chitarra · Tasti", "Chitarra · Plettro ed effetti", "Menu", "Tasto verde", "Tasto rosso", "Tasto giallo", "Tasto blu", "Tasto arancione", "Plettrata su", "Plettrata giù", "Leva del vibrato", "VIBR", "Croce su", "Croce giù", "Levetta destra"},
};
// clang-format on

constexpr uint32_t kFretGlyphColour = 0x0E0E10;
// These are 0xRRGGBB without alpha, as the fret colours below show: the red fret's 0xD9443A has
// its largest part, D9, in front.
constexpr uint32_t kChipColour = 0x2A2A30;
constexpr uint32_t kGlyphColour = 0xC9C9D0;
constexpr uint32_t kFlareBoostGlyphColour = 0xC5DC3A;
// The same term in every language, and its initials on the chip.
constexpr std::string_view kFlareBoost = "Flare Boost";
constexpr std::string_view kFlareBoostGlyph = "FB";

// Builds one language's labels from row L of kLabelWords. The arrays are static members because
// kLanguages keeps a span over kGroups, which must outlive any call.
template <size_t L>
struct LabelLists {
  // The lists below are in display order, not code order: yellow is 13 and stands before blue, 12.
  // KeyboardControlLabel searches by code, so rows can be reordered without changing its answers.
  static constexpr const LabelWords& kWords = kLabelWords[L];
  // clang-format off
  static constexpr ControlLabel kFrets[] = {
      {10, "", 0x3FAE5F, kFretGlyphColour, kWords.green_fret, ""},
      {11, "", 0xD9443A, kFretGlyphColour, kWords.red_fret, ""},
      {13, "", 0xE8C547, kFretGlyphColour, kWords.yellow_fret, ""},
      {12, "", 0x3E82D6, kFretGlyphColour, kWords.blue_fret, ""},
      {14, "", 0xEB8A35, kFretGlyphColour, kWords.orange_fret, ""},
  };
  static constexpr ControlLabel kStrumAndEffects[] = {
      {18, "↑", kChipColour, kGlyphColour, kWords.strum_up, kWords.dpad_up},
      {19, "↓", kChipColour, kGlyphColour, kWords.strum_down, kWords.dpad_down},
      {8, kWords.whammy_glyph, kChipColour, kGlyphColour, kWords.whammy_bar, kWords.right_stick},
      {23, kFlareBoostGlyph, kChipColour, kFlareBoostGlyphColour, kFlareBoost, ""},
  };
  static constexpr ControlLabel kMenus[] = {
      {22, "START", kChipColour, kGlyphColour, "Start", ""},
  };
  // clang-format on
  static constexpr ControlLabelGroup kGroups[] = {
      {kWords.frets, kFrets},
      {kWords.strum_and_effects, kStrumAndEffects},
      {kWords.menus, kMenus},
  };
};

// [SECTION] Languages

struct Language {
  int number;
  std::string_view name;
  std::string_view code;  // ISO 639
  // Points at one of the constexpr tables above, as more_texts does; nothing here is owned.
  const LauncherTexts* texts;
  const MoreTextTable* more_texts;
  // The L of LabelLists has to be the language's row in kLabelWords, whatever its number is.
  std::span<const ControlLabelGroup> control_labels;
};

// English first: it stands for every number that names no language.
constexpr Language kLanguages[] = {
    {kLanguageEnglish, "English", "en", &kEnglish, &kEnglishMore, LabelLists<0>::kGroups},
    {kLanguageGerman, "Deutsch", "de", &kGerman, &kGermanMore, LabelLists<1>::kGroups},
    {kLanguageFrench, "Français", "fr", &kFrench, &kFrenchMore, LabelLists<2>::kGroups},
    {kLanguageSpanish, "Español", "es", &kSpanish, &kSpanishMore, LabelLists<3>::kGroups},
    {kLanguageItalian, "Italiano", "it", &kItalian, &kItalianMore, LabelLists<4>::kGroups},
};

// Null tells the caller that the number names no language. LauncherLanguage relies on that, while
// LanguageOrEnglish hides it.
const Language* FindLanguage(int number) {
  for (const Language& language : kLanguages) {
    if (language.number == number) return &language;
  }
  return nullptr;
}

const Language& LanguageOrEnglish(int number) {
  const Language* language = FindLanguage(number);
  return language ? *language : kLanguages[0];
}

}  // namespace

// The comparison is exact: "de" finds German, while "DE" or "de-DE" would fall through to English.
int LauncherLanguageOfCode(std::string_view language_code) {
  for (const Language& language : kLanguages) {
    if (language.code == language_code) return language.number;
  }
  return kLanguageEnglish;
}

int SystemLauncherLanguage() {
  return LauncherLanguageOfCode(platform::UserInterfaceLanguage());
}

// An option outside the table means the system's language here, not English as in the lookups
// below.
int LauncherLanguage(int option) {
  return FindLanguage(option) ? option : SystemLauncherLanguage();
}

std::string_view LanguageName(int language) {
  return LanguageOrEnglish(language).name;
}

const LauncherTexts& TextsForLanguage(int language) {
  return *LanguageOrEnglish(language).texts;
}

const MoreTextTable& MoreTexts(int language) {
  return *LanguageOrEnglish(language).more_texts;
}

std::span<const ControlLabelGroup> ControlLabels(int language) {
  return LanguageOrEnglish(language).control_labels;
}

// Gives the label the control lists show for a code, else the control's name from the general
// texts. In English, 13 gives "Yellow fret"; a code in no list, such as 9, reads entry
// kFirstControlNameText + 9.
std::string_view KeyboardControlLabel(int language, int code) {
  // This also keeps a negative code from becoming a huge index in the cast below.
  if (code < 0 || code >= kKeyboardPlayControlCount) return {};
  for (const ControlLabelGroup& group : ControlLabels(language)) {
    for (const ControlLabel& label : group.labels) {
      if (label.code == code) return label.label;
    }
  }
  return TextsForLanguage(language)[kFirstControlNameText + static_cast<size_t>(code)];
}

// [SECTION] Dates and formats

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up the argument list it is given, so it gets a copy and the original
  // is left for the writing pass.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // An encoding error gives a negative size and an empty result gives 0; both return an empty
  // string.
  if (size > 0) {
    // The extra byte holds the terminator vsnprintf writes; assign then leaves it out of the text.
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(args);
  return text;
}

namespace {
// FILETIME counts steps of 100 ns from 1601, so 10,000,000 of them make a second.
// 116444736010000000 is thus one second into 1970.
constexpr uint64_t kFiletimeOf1970 = 116444736000000000ull;
}  // namespace

std::string FormatDate(uint64_t filetime, int32_t language) {
  // An earlier time would wrap round in the unsigned subtraction below. A filetime of 0 also ends
  // here, as an empty text.
  if (filetime < kFiletimeOf1970) return {};
  const auto seconds = static_cast<std::time_t>((filetime - kFiletimeOf1970) / 10000000u);
  std::tm local{};
  if (!platform::LocalTime(seconds, local)) return {};
  // tm counts months from 0 and years from 1900. For 3 February 2025 it holds 3, 1 and 125, giving
  // "03.02.2025" in German, "02/03/2025" in English and "03/02/2025" otherwise.
  const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
  char text[32];
  if (language == kLanguageGerman) {
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
  } else if (language == kLanguageEnglish) {
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
  } else {
    // A number that names no language also lands here and gets the day first.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year);
  }
  return text;
}

}  // namespace launcher
