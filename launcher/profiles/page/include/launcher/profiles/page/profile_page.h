// The profile page: the current profile's header card (avatar, name, motto,
// level and XP, the section switch and Edit profile) and below it the chosen
// section: the Summary (five figures, the week's play, the recent unlocks
// and the showcase) or My games, one card per game of the profile's list.
// The page keeps the section shown.
#pragma once

#include <array>
#include <span>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/achievements.h"
#include "launcher/profiles/page/profiles_shell.h"
#include "launcher/shell/page_shell.h"

namespace launcher {

// One figure of the profile summary: its label, its value and what follows
// the value; the value in the accent colour when highlighted.
struct StatTile {
  const char* label = "";
  std::string value;
  std::string detail;
  bool highlight = false;
};

// The summary's five figures from the held games and play statistics.
std::array<StatTile, 5> SummaryTiles(const HeldProfileGames& held, const LauncherTexts& texts);

class ProfilePage {
 public:
  void Draw(PageShell& shell, ProfilesShell& profiles, const ImRect& area);
  int section() const { return section_; }
  // kProfileSectionSummary or kProfileSectionMyGames.
  void SetSection(int section) { section_ = section; }
  void ToggleSection() {
    section_ = section_ == kProfileSectionSummary ? kProfileSectionMyGames : kProfileSectionSummary;
  }

 private:
  // The header card's buttons, right to left; true when Edit was pressed.
  // `summary_left` is where the pills end on the left.
  bool HeaderButtons(PageShell& shell, const ImRect& card, bool writable, float& summary_left);
  void GamesSection(PageShell& shell, ProfilesShell& profiles, const ImRect& rect);
  void GameCard(PageShell& shell, ProfilesShell& profiles, size_t index, const ImRect& card);

  int section_ = kProfileSectionSummary;
};

// The Summary section's parts (profile_summary.cpp).
void ProfileSummarySection(PageShell& shell, ProfilesShell& profiles, const ImRect& rect);

}  // namespace launcher
