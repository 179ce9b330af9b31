// The rows of the three settings pages (Video, Graphics, Game) as values:
// each row's texts, choices and current choice, and the `apply` that writes a
// choice into the options record.  The page (settings_page.cpp) builds them
// anew every frame, draws them and runs `apply`; nothing here draws, so the
// builders can be run without a window.
//
// [SECTION] Rows
// [SECTION] Texts of sizes and scales
// [SECTION] Row builders
// [SECTION] Debug keys
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"
#include "launcher/texts/texts.h"

namespace launcher {

// [SECTION] Rows

struct SettingRow {
  std::string key;  // stable: the row's item id is made from it
  std::string label;
  std::string summary;                    // under the label when there are no choice notes
  std::vector<std::string> choice_notes;  // empty, or one per choice
  std::string details;                    // the description panel's text
  std::vector<std::string> choices;
  std::vector<std::string> choice_badges;  // empty, or one per choice ("" none)
  std::vector<bool> badge_accent;          // empty, or one per choice
  int32_t selected = 0;
  bool fixed = false;
  std::string fixed_value;
  std::string heading;  // drawn above the row; empty for none
  std::function<void(int32_t)> apply;

  // The fixed value, or the choice at `selected` clamped to the choices.
  std::string ValueText() const;
  // The tag of the current choice; empty for a fixed row or without tags.
  std::string BadgeText() const;
  // Not fixed and at least two choices: arrows, bars and held mode.
  bool Changeable() const { return !fixed && choices.size() >= 2; }
  // The note of the current choice, else the summary.
  std::string SecondLine() const;
};

// One step back (-1) or on (+1) with wrap-around from `selected`.
int32_t StepChoice(int32_t selected, int32_t count, int direction);

// [SECTION] Texts of sizes and scales

// "1920 × 1080".
std::string SizeText(int32_t width, int32_t height);
// The game's 1280 x 720 image at a whole-number scale: "1280 × 720
// (original)" at 1, else "2560 × 1440 (2×)".
std::string ScaleText(int32_t sx, int32_t sy, const LauncherTexts& texts);

// [SECTION] Row builders
// Each appends the page's rows in order.  A builder may correct the record
// first (a quality the screen does not offer, an internal resolution that is
// not among the choices); such corrections are not saved by themselves.

void BuildVideoRows(Options& options, const LauncherTexts& texts, std::vector<SettingRow>& rows);
void BuildGraphicsRows(Options& options, const LauncherTexts& texts, int language,
                       std::vector<SettingRow>& rows);
void BuildGameRows(Options& options, const LauncherTexts& texts, int language,
                   std::vector<SettingRow>& rows);

// The page's group reset: the defaults of its settings, and what they imply
// (the monitor's sizes; no Cindral without Vulkan).
void ResetSettingsGroup(int page, Options& options);

// [SECTION] Debug keys

// The keyboard-play binds whose key is one of the game's debug keys
// (Backtick, F3, F4) as "key (control), ..."; empty unless keyboard-and-mouse
// play is on.
std::string DebugHotkeyConflicts(const Options& options, int language);

// At most `limit` bytes of `text`, cut before a character that would not fit
// whole.
std::string_view CutAtCharacter(std::string_view text, size_t limit);

}  // namespace launcher
