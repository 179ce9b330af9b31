// What the achievements page and the profile pages compute before they draw:
// which achievements a filter shows and in which order, the showcase pins,
// the levels, the sizes of the profile cards, the profile summary's figures
// and the order of the recent unlocks.  No drawing and no UI state here.
//
// [SECTION] Achievements
// [SECTION] Showcase pins
// [SECTION] Levels and completion
// [SECTION] Profile cards
// [SECTION] Summary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/achievements.h"

namespace launcher {

// [SECTION] Achievements

inline bool AchievementUnlocked(const Achievement& achievement) {
  return achievement.unlocked != 0;
}
// Flag 8 marks an achievement that is shown while locked; without it the
// achievement is a secret.
inline bool AchievementSecret(const Achievement& achievement) {
  return (achievement.flags & 8u) == 0;
}
// Locked, secret and not revealed.
bool AchievementHidden(const Achievement& achievement, const std::set<uint32_t>& revealed);

// Which achievements a filter chip lets through.
enum class AchievementsShown : int { kAll, kUnlocked, kLocked };

// The achievements page numbers its chips All 0, Unlocked 1, Locked 2; the
// profile games page Unlocked 0, Locked 1, All 2.
AchievementsShown AchievementsPageFilter(int filter);
AchievementsShown ProfileGamesPageFilter(int filter);

// The indices of the list's achievements that pass, in list order with the
// unlocked ones first (each group keeps its order).
std::vector<size_t> VisibleAchievements(std::span<const Achievement> achievements,
                                        AchievementsShown shown);

// The selection kept when it is visible, else the first visible index, else 0.
size_t SelectionAmong(std::span<const size_t> visible, size_t selected);

// A filter chip's next value, 0 -> 1 -> 2 -> 0.
inline int NextFilter(int filter) {
  return (filter + 1) % 3;
}

// [SECTION] Showcase pins

// "%08X:%u" of the title id and the achievement id.
std::string PinText(uint32_t title_id, uint32_t achievement_id);

struct Pin {
  uint32_t title_id = 0;
  uint32_t achievement_id = 0;
  bool operator==(const Pin&) const = default;
};
// A pin read as "%x:%u" reads it (either case of hexadecimal digits, blanks
// before each number); nothing when it does not give both numbers.
std::optional<Pin> ParsePin(std::string_view text);

inline constexpr size_t kShowcasePins = 3;

// Whether a card's star can be pressed: a writable store, an unlocked
// achievement, and room in the showcase unless it is pinned already.
bool CanTogglePin(bool store_writable, bool unlocked, bool pinned, size_t pins);

// Removes the pin when it is there (the later ones move up), else appends it.
void TogglePin(std::vector<std::string>& showcase, const std::string& pin);

// [SECTION] Levels and completion

// 1 + gamerscore / 100.
inline uint32_t ProfileLevel(uint64_t gamerscore) {
  return static_cast<uint32_t>(gamerscore / 100 + 1);
}
// The XP within the level, of 100.
inline uint32_t LevelXp(uint64_t gamerscore) {
  return static_cast<uint32_t>(gamerscore % 100);
}

// lround(earned x 100 / total), 0 without a total.
int CompletionPercent(uint32_t earned, uint32_t total);

// The mean (truncated) of the completion percentages of the lists with a
// total above 0; null entries (no list) and lists without a total are left
// out; 0 when none is left.
int AverageCompletion(std::span<const AchievementList* const> lists);

// [SECTION] Profile cards

// The narrowest a profile card gets, in points: its avatar stays 56 across
// and its name legible; a row of more cards than fit scrolls.
inline constexpr float kMinProfileCardWidth = 88.0f;

// The card width in pixels for a page `page_width` pixels wide and `cards`
// cards: (width - 80 - 20 (n - 1)) / n in points, between 88 and 220.
float ProfileCardWidth(float page_width, size_t cards, float scale);
// The avatar's size in points on a card that wide: min(w / scale - 32, 120).
float ProfileCardAvatarSize(float card_width, float scale);

// [SECTION] Summary

// An unlocked achievement of the profile's games.
struct RecentUnlock {
  uint64_t game = 0;         // position in the game list
  uint64_t achievement = 0;  // position in that game's list
  uint64_t unlocked = 0;     // the unlock's FILETIME
};
// Every unlocked achievement of the lists (null: a game without a list),
// newest first; unlocks at the same time in no set order.
std::vector<RecentUnlock> RecentUnlocks(std::span<const AchievementList* const> lists);

// Seconds since 1970 of a FILETIME, 0 for one before 1970.
int64_t FileTimeToUnix(uint64_t filetime);

// The seven day names of a comma-separated list, Monday first; missing ones
// empty, anything after a seventh comma dropped.
std::array<std::string, 7> WeekdayNames(std::string_view list);

// The value the week's bars are scaled by: the largest day, or 1 when that
// is below 2.
int64_t WeekScale(std::span<const int64_t, 7> week);
// A played day's bar height: max(v x tallest / scale, minimum).
float WeekBarHeight(int64_t seconds, float tallest, int64_t scale, float minimum);

}  // namespace launcher
