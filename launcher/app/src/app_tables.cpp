// The shell's tables and the values its pages show, apart from any drawing.
#include <cmath>
#include <cstdio>

#include "launcher/app/navigation.h"
#include "launcher/app/play_values.h"
#include "launcher/options/options.h"

namespace launcher {
namespace {

// Indexed directly by page number in PageName, so a name must stand at the position of its page's
// number.
constexpr const char* kPageNames[] = {
    "Play",
    "DLC",
    "Achievements",
    "Controls",
    "Settings: Video",
    "Settings: Graphics",
    "Settings: Game",
    "Updates",
    "Profiles",
    "Profile",
    "Profile: a game",
    "Profile: edit",
};

// One row of footer hints: a prompt and a LauncherTexts entry each.
struct HintRow {
  int prompt;
  // Kept as an index and not as a string, so one row serves each language; Hints looks the words
  // up.
  size_t text;
};
using HintList = std::initializer_list<HintRow>;

constexpr int kA = 0, kB = 1, kX = 2, kY = 3, kView = 6;

// Keeps the order of the rows, so the lists in FooterHintsFor decide the order the caller
// receives.
std::vector<FooterHint> Hints(HintList rows, const LauncherTexts& texts) {
  std::vector<FooterHint> hints;
  for (const HintRow& row : rows)
    hints.push_back({row.prompt, texts[row.text]});
  return hints;
}

}  // namespace

// An unknown number gives "?" and not a null pointer, so the result can be printed unchecked.
const char* PageName(int page) {
  if (page < 0 || page >= static_cast<int>(std::size(kPageNames))) return "?";
  return kPageNames[page];
}

// The three settings pages share the tab of the Video page. Pages from kPageProfileCards upward
// have no tab and give -1, which relies on them having the highest numbers.
int TabPageOf(int page) {
  if (page == kPageGraphics || page == kPageGame) return kPageVideo;
  if (page >= kPageProfileCards) return -1;
  return page;
}

int CycleTabTarget(int page, int direction) {
  const int tab_page = TabPageOf(page);
  int index = -1;
  for (size_t i = 0; i < kTabs.size(); ++i)
    if (kTabs[i].page == tab_page) index = static_cast<int>(i);
  const int count = static_cast<int>(kTabs.size());
  // A page without a tab starts just outside the row: forward leads to the first tab, back to the
  // last. A direction of 0 counts as back.
  if (index < 0) index = direction > 0 ? -1 : 0;
  // The remainder of a negative number is negative in C++, hence the added count. With five tabs,
  // back from index 0 gives -1 % 5 = -1, then -1 + 5 = 4, the last tab.
  const int next = ((index + (direction > 0 ? 1 : -1)) % count + count) % count;
  return kTabs[next].page;
}

// The caller supplies where the editor was opened from, since the page number alone does not tell.
// Pages without a case, Play included, go to Play.
int BackPageOf(int page, int editor_opened_from) {
  switch (page) {
    case kPageProfile:
      return kPageProfileCards;
    case kPageProfileGames:
      return kPageProfile;
    case kPageEditProfile:
      return editor_opened_from;
    default:
      return kPagePlay;
  }
}

// The first-run steps come before the page, so during setup the page number has no effect on the
// hints.
std::vector<FooterHint> FooterHintsFor(const FooterSituation& s, const LauncherTexts& t) {
  if (s.first_run) {
    switch (s.setup_step) {
      case 0:
        return Hints({{kA, 283}, {kY, 8}, {kB, 17}}, t);
      case 1:
        return Hints({{kA, 283}, {kX, 499}, {kY, 8}, {kB, 12}}, t);
      case 2:
        if (s.extraction_state == 2) return Hints({{kA, 283}, {kY, 8}}, t);
        if (s.extraction_state == 1) return Hints({{kY, 8}, {kB, 282}}, t);
        return Hints({{kY, 8}, {kB, 12}}, t);
      default:
        return Hints({{kA, 18}, {kX, 289}, {kY, 8}}, t);
    }
  }
  switch (s.page) {
    case kPagePlay:
      return Hints({{kA, 13}, {kY, 8}, {kView, 532}, {kHintShoulders, 372}, {kB, 17}}, t);
    case kPageDlc:
      return Hints({{kA, 418}, {kHintShoulders, 372}, {kB, 12}}, t);
    case kPageAchievements:
      return Hints({{kA, 406}, {kY, 407}, {kX, 408}, {kHintShoulders, 372}, {kB, 12}}, t);
    case kPageControls:
      return Hints({{kA, 463}, {kX, 464}, {kY, 374}, {kHintShoulders, 372}, {kB, 12}}, t);
    case kPageVideo:
    case kPageGraphics:
    case kPageGame:
      // While a value is being changed, the hints for the shoulders and for B give way to left and
      // right.
      if (s.changing_value) return Hints({{kHintLeftRight, 373}, {kA, 531}, {kY, 374}}, t);
      return Hints({{kA, 530}, {kY, 374}, {kHintShoulders, 372}, {kB, 12}}, t);
    case kPageUpdates:
      return Hints({{kA, 213}, {kHintShoulders, 372}, {kB, 12}}, t);
    case kPageProfileCards:
      return Hints({{kA, 509}, {kY, 335}, {kX, 506}, {kB, 12}}, t);
    case kPageProfile:
      return Hints({{kA, 11}, {kY, 343}, {kHintShoulders, 510}, {kB, 12}}, t);
    case kPageProfileGames:
      return Hints({{kA, 511}, {kX, 408}, {kB, 342}}, t);
    case kPageEditProfile:
      return Hints({{kA, 528}, {kHintLeftRight, 512}, {kB, 235}}, t);
    default:
      return Hints({{kA, 11}, {kHintShoulders, 372}, {kB, 12}}, t);
  }
}

// Small codes are shown in decimal and those from 0x10000 as eight hex digits: 3 gives "3",
// 0xC0000005 gives "0xC0000005". The longest text has 10 characters and fits the buffer.
std::string ExitCodeText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), code < 0x10000 ? "%u" : "0x%08X", code);
  return text;
}

std::vector<std::string> SettingsChips(const Options& options, const LauncherTexts& texts) {
  std::vector<std::string> chips;
  const PixelSize size = options.GameResolution();
  chips.push_back(std::to_string(size.width) + " \xc3\x97 " + std::to_string(size.height));
  // The display mode as the Video page names it.
  chips.push_back(texts[options.display_mode == 0 ? 27 : options.display_mode == 1 ? 28 : 29]);
  chips.push_back(options.cindral ? "Cindral" : "Xenos");
  // A rate that is not in kFrameRates adds no chip, so the number of chips varies.
  for (int32_t rate : kFrameRates)
    if (options.frame_rate == rate) chips.push_back(std::to_string(rate) + " FPS");
  if (options.cindral) {
    if (options.scaling == kScalingFsr) chips.push_back("FSR 1");
    if (options.scaling == kScalingNis) chips.push_back("NIS");
    if (options.antialiasing == 0) chips.push_back("SMAA");
    if (options.antialiasing == 1) chips.push_back("FXAA");
  }
  return chips;
}

std::string FormatPlayTime(int64_t seconds, const LauncherTexts& texts) {
  char text[48];
  if (seconds < 1) return "0 h";
  if (seconds < 3600) {
    // Whole minutes rounded down, but at least one: 59 s gives "1 min", 3599 s gives "59 min".
    std::snprintf(text, sizeof(text), "%d min",
                  static_cast<int>(std::max<int64_t>(1, seconds / 60)));
    return text;
  }
  const double hours = static_cast<double>(seconds) / 3600.0;
  // From 9.95 hours the tenths would round to 10.0, so whole hours are shown from there on.
  if (hours >= 9.95) {
    std::snprintf(text, sizeof(text), "%d h", static_cast<int>(std::lround(hours)));
    return text;
  }
  // Rounded to tenths before the test for a whole hour: 5400 s gives 15 and "1.5 h", 7200 s gives
  // 20 and "2 h" without a decimal.
  const long tenths = std::lround(hours * 10.0);
  if (tenths % 10 == 0) {
    std::snprintf(text, sizeof(text), "%d h", static_cast<int>(tenths / 10));
  } else {
    const char* separator = texts[kDecimalSeparatorText];
    // Prints a single byte of the language's separator, and a point when the entry is empty.
    std::snprintf(text, sizeof(text), "%d%c%d h", static_cast<int>(tenths / 10),
                  separator[0] != '\0' ? separator[0] : '.', static_cast<int>(tenths % 10));
  }
  return text;
}

}  // namespace launcher
