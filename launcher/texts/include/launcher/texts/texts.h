// The launcher's texts and languages.
//
//   [SECTION] Language numbers   which languages there are, and the one to use
//   [SECTION] Text tables        LauncherTexts and MoreTexts of a language
//   [SECTION] Control labels     the game's names for the keyboard-play controls
//   [SECTION] Completion         a translation's missing texts taken from English
//   [SECTION] Dates and formats  a day as the language writes it, a filled-in text
//
// Every text is UTF-8. Texts with placeholders are printf formats ("%s" a
// UTF-8 text, "%d" an int); every language's text takes the same arguments as
// the English one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace launcher {

// [SECTION] Language numbers
// 0 in the options means automatic; 2 is not used.
inline constexpr int kLanguageAutomatic = 0;
inline constexpr int kLanguageEnglish = 1;
inline constexpr int kLanguageGerman = 3;
inline constexpr int kLanguageFrench = 4;
inline constexpr int kLanguageSpanish = 5;
inline constexpr int kLanguageItalian = 6;

// The language of the user's desktop: German 3, French 4, Spanish 5,
// Italian 6, any other (or none) 1.
int SystemLauncherLanguage();

// The same choice from a lower-case ISO 639 language code ("de" -> 3).
int LauncherLanguageOfCode(std::string_view language_code);

// The `launcher_language` option when it names a language (1, 3, 4, 5, 6);
// otherwise, automatic among them, the system's.
int LauncherLanguage(int option);

// The language's own name: "English", "Deutsch", "Français", "Español",
// "Italiano"; "English" for any other number.
std::string_view LanguageName(int language);

// [SECTION] Text tables
inline constexpr size_t kLauncherTextCount = 560;
inline constexpr size_t kMoreTextCount = 26;

// The launcher's main texts by entry number. No entry is null.
using LauncherTexts = std::array<const char*, kLauncherTextCount>;
// The texts added later by entry number. An entry may be null in a language;
// its caller then falls back to a LauncherTexts entry.
using MoreTextTable = std::array<const char*, kMoreTextCount>;

// Entries of LauncherTexts that callers use by their meaning.
inline constexpr size_t kFirstControlNameText = 131;  // 131 + control code, codes 0 to 23
inline constexpr size_t kDecimalSeparatorText = 291;  // its first character
inline constexpr size_t kWeekdayNamesText = 368;      // Monday first, separated by commas

// The LauncherTexts of languages 3 to 6, English for any other number.
// Tables are constant and live for the whole run.
const LauncherTexts& TextsForLanguage(int language);

// The MoreTexts of languages 3 to 6, English for any other number.
const MoreTextTable& MoreTexts(int language);

// [SECTION] Control labels
inline constexpr int kKeyboardPlayControlCount = 24;

// The game's own name for one keyboard-play control, shown instead of its
// generic name.
struct ControlLabel {
  int code = 0;                  // the control's number, 0 to 23
  std::string_view glyph;        // the chip's text; empty for the frets
  uint32_t chip_colour = 0;      // 0xRRGGBB
  uint32_t glyph_colour = 0;     // 0xRRGGBB
  std::string_view label;        //
  std::string_view alternative;  // the generic control it sits on; empty when none
};

struct ControlLabelGroup {
  std::string_view title;
  std::span<const ControlLabel> labels;
};

// The three groups of game labels of languages 3 to 6, English for any other
// number.
std::span<const ControlLabelGroup> ControlLabels(int language);

// The label of a keyboard-play control in a language: the game's label when
// it has one, else the generic name (LauncherTexts entry 131 + code). Empty for
// a code outside 0 to 23.
std::string_view KeyboardControlLabel(int language, int code);

// [SECTION] Completion
// One entry of a translated table; a translation may leave entries out or
// give them as null.
struct TextRow {
  size_t number = 0;
  const char* text = nullptr;
};

// A complete table from a translation's rows: every entry the rows do not
// fill keeps the English text of the same number. Rows out of range are
// ignored.
constexpr LauncherTexts CompleteTexts(std::span<const TextRow> rows, const LauncherTexts& english) {
  LauncherTexts texts = english;
  for (const TextRow& row : rows) {
    if (row.number < texts.size() && row.text != nullptr) texts[row.number] = row.text;
  }
  return texts;
}

// [SECTION] Dates and formats

// A printf-style text of the launcher's texts table.
std::string FormatText(const char* format, ...) CORVANE_PRINTF_FORMAT(1, 2);

// The local date of a FILETIME for the language; empty before 1970.
std::string FormatDate(uint64_t filetime, int32_t language);

}  // namespace launcher
