// The shell's vocabulary of pages and requests: the programs' names, what
// the main loop does next, the tabs and where Back goes, and the footer's
// hints for each situation.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "launcher/shell/page_shell.h"
#include "launcher/texts/texts.h"

namespace launcher {

// [SECTION] Pages and requests

inline constexpr std::string_view kLauncherName = "Corvane Launcher";
// The game program and the launcher itself, in the program folder.
inline constexpr std::string_view kGameProgramName = "corvane";
inline constexpr std::string_view kLauncherProgramName = "corvane-launcher";

// A notice link's target that is no page: the logs folder.
inline constexpr int kLogsFolderTarget = 12;

// What the main loop does next; read once per pass.
enum Request : int {
  kRequestNone = 0,
  kRequestPlay = 1,
  kRequestClose = 2,
  kRequestRelaunch = 3,  // close and start the new launcher
};

// The page's name in the log; "?" for an id that no page has.
const char* PageName(int page);

// [SECTION] Tabs, Back and footer hints

struct Tab {
  int page;
  size_t text;  // LauncherTexts entry of its label
};
inline constexpr std::array<Tab, 6> kTabs = {{
    {kPagePlay, 0},
    {kPageDlc, 303},
    {kPageAchievements, 1},
    {kPageControls, 2},
    {kPageVideo, 3},
    {kPageUpdates, 7},
}};

// The tab a page belongs to (the settings pages to the Settings tab's page);
// -1 for the profile pages, which have none.
int TabPageOf(int page);
// The page of the previous (-1) or next (+1) tab, wrapping round; from a
// page without a tab +1 goes to the first tab and -1 to the last.
int CycleTabTarget(int page, int direction);
// Where Back goes: the profile pages step back, the editor to the page that
// opened it, every other page to Play.
int BackPageOf(int page, int editor_opened_from);

// Hints 0..6 show a prompt's glyph; these two show drawings of their own.
inline constexpr int kHintShoulders = 7;
inline constexpr int kHintLeftRight = 8;

struct FooterHint {
  int prompt = 0;
  const char* text = "";
  bool operator==(const FooterHint&) const = default;
};

// What decides the hints of the footer.
struct FooterSituation {
  bool first_run = false;
  int setup_step = 0;
  int extraction_state = 0;  // 1 running, 2 finished
  int page = kPagePlay;
  bool changing_value = false;
};
std::vector<FooterHint> FooterHintsFor(const FooterSituation& situation,
                                       const LauncherTexts& texts);

}  // namespace launcher
