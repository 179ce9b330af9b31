/*
 * Computes what the profile pages show, without drawing: filtered achievement lists, showcase
 * pins, completion figures, card sizes, recent unlocks and the bars of the week. The functions
 * share no state, and toggling a pin is the one that changes its argument. Lists of achievements
 * are answered with indexes into the caller's spans, so the results hold only while those keep
 * their order. The week's scale is meant to go into the bar height, which divides by it.
 */
#include "launcher/profiles/profile_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace launcher {

// [SECTION] Achievements

bool AchievementHidden(const Achievement& achievement, const std::set<uint32_t>& revealed) {
  // An achievement stays hidden only while it is locked, secret and not yet revealed; unlocking it
  // is enough to show it.
  return !AchievementUnlocked(achievement) && AchievementSecret(achievement) &&
         !revealed.contains(achievement.id);
}

AchievementsShown AchievementsPageFilter(int filter) {
  // The order of the chips differs from that of the games page below: filter 0 means all here and
  // unlocked there. An index out of range shows all in both.
  static constexpr AchievementsShown kChips[] = {
      AchievementsShown::kAll, AchievementsShown::kUnlocked, AchievementsShown::kLocked};
  return filter >= 0 && filter < 3 ? kChips[filter] : AchievementsShown::kAll;
}

AchievementsShown ProfileGamesPageFilter(int filter) {
  static constexpr AchievementsShown kChips[] = {
      AchievementsShown::kUnlocked, AchievementsShown::kLocked, AchievementsShown::kAll};
  return filter >= 0 && filter < 3 ? kChips[filter] : AchievementsShown::kAll;
}

std::vector<size_t> VisibleAchievements(std::span<const Achievement> achievements,
                                        AchievementsShown shown) {
  std::vector<size_t> visible;
  visible.reserve(achievements.size());
  // Two passes put the unlocked ones first and keep the list's order within each group: locked,
  // unlocked, locked gives 1, 0, 2.
  for (const bool unlocked_group : {true, false}) {
    if (shown == AchievementsShown::kUnlocked && !unlocked_group) continue;
    if (shown == AchievementsShown::kLocked && unlocked_group) continue;
    for (size_t i = 0; i < achievements.size(); ++i) {
      if (AchievementUnlocked(achievements[i]) == unlocked_group) visible.push_back(i);
    }
  }
  return visible;
}

size_t SelectionAmong(std::span<const size_t> visible, size_t selected) {
  if (std::find(visible.begin(), visible.end(), selected) != visible.end()) return selected;
  // The 0 for an empty list is no visible entry, so it must not be used as one.
  return visible.empty() ? 0 : visible.front();
}

// [SECTION] Showcase pins

std::string PinText(uint32_t title_id, uint32_t achievement_id) {
  // The longest text is 8 hex digits, a colon and 10 digits, which with the end byte takes 20.
  char text[32];
  std::snprintf(text, sizeof(text), "%08X:%u", title_id, achievement_id);
  return text;
}

std::optional<Pin> ParsePin(std::string_view text) {
  // Other launchers write the same pins; they are read the way all of them
  // read them.
  const std::string copy(text);
  // The copy above gives sscanf the terminating zero that a string_view need not have. Text after
  // the second number is ignored.
  unsigned int title = 0, id = 0;
  if (std::sscanf(copy.c_str(), "%x:%u", &title, &id) != 2) return std::nullopt;
  return Pin{title, id};
}

bool CanTogglePin(bool store_writable, bool unlocked, bool pinned, size_t pins) {
  // The limit blocks only new pins, so with a full showcase a pinned achievement can still be
  // taken off.
  return store_writable && unlocked && (pinned || pins < kShowcasePins);
}

void TogglePin(std::vector<std::string>& showcase, const std::string& pin) {
  const auto found = std::find(showcase.begin(), showcase.end(), pin);
  if (found != showcase.end()) {
    showcase.erase(found);
  } else {
    // A new pin goes to the end and the others keep their places. The limit is not checked here
    // but in CanTogglePin.
    showcase.push_back(pin);
  }
}

// [SECTION] Levels and completion

int CompletionPercent(uint32_t earned, uint32_t total) {
  if (total == 0) return 0;
  // Rounds to the nearest whole, halves up: 1 of 3 gives 33, and 199 of 200 already gives 100.
  return static_cast<int>(std::lround(static_cast<double>(earned) * 100.0 / total));
}

int AverageCompletion(std::span<const AchievementList* const> lists) {
  int64_t sum = 0;
  int64_t counted = 0;
  for (const AchievementList* list : lists) {
    // Games without any score to earn are left out, so they do not pull the average down.
    if (list == nullptr || list->total_score == 0) continue;
    sum += CompletionPercent(list->unlocked_score, list->total_score);
    ++counted;
  }
  // The average is cut, not rounded: 33 and 100 give 66.
  return counted == 0 ? 0 : static_cast<int>(sum / counted);
}

// [SECTION] Profile cards

float ProfileCardWidth(float page_width, size_t cards, float scale) {
  if (cards == 0) return 0.0f;
  const float n = static_cast<float>(cards);
  // Takes off 80 points of page margin and 20 between neighbouring cards. At scale 1 a page of
  // 1000 gives four cards 215 each; three would get 293 and are held to 220.
  const float fitted = (page_width - 80.0f * scale - 20.0f * scale * (n - 1.0f)) / n;
  return std::clamp(fitted, kMinProfileCardWidth * scale, 220.0f * scale);
}

float ProfileCardAvatarSize(float card_width, float scale) {
  // The card's width comes in pixels and the result is in unscaled points, hence the division.
  return std::min(card_width / scale - 32.0f, 120.0f);
}

// [SECTION] Summary

std::vector<RecentUnlock> RecentUnlocks(std::span<const AchievementList* const> lists) {
  std::vector<RecentUnlock> unlocks;
  for (size_t g = 0; g < lists.size(); ++g) {
    if (lists[g] == nullptr) continue;
    const std::vector<Achievement>& achievements = lists[g]->achievements;
    for (size_t a = 0; a < achievements.size(); ++a) {
      if (achievements[a].unlocked == 0) continue;
      unlocks.push_back({g, a, static_cast<uint64_t>(achievements[a].unlocked)});
    }
  }
  // Newest first; unlocks with equal times come in no fixed order.
  std::sort(unlocks.begin(), unlocks.end(),
            [](const RecentUnlock& a, const RecentUnlock& b) { return a.unlocked > b.unlocked; });
  return unlocks;
}

int64_t FileTimeToUnix(uint64_t filetime) {
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;
  // Earlier times give 0, as the unsigned subtraction below would wrap. The input counts steps of
  // 100 ns from 1601.
  if (filetime < kUnixEpoch) return 0;
  return static_cast<int64_t>((filetime - kUnixEpoch) / 10000000ull);
}

std::array<std::string, 7> WeekdayNames(std::string_view list) {
  std::array<std::string, 7> names;
  size_t day = 0;
  size_t start = 0;
  // "Mo,Tu" fills two names and leaves five empty; anything after a seventh name is ignored.
  while (day < names.size()) {
    const size_t comma = list.find(',', start);
    names[day++] = std::string(list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

int64_t WeekScale(std::span<const int64_t, 7> week) {
  const int64_t largest = *std::max_element(week.begin(), week.end());
  // Never below 1, so a week without play does not make WeekBarHeight divide by zero.
  return largest < 2 ? 1 : largest;
}

float WeekBarHeight(int64_t seconds, float tallest, int64_t scale, float minimum) {
  // With a tallest bar of 100 and a scale of 3600, 1800 seconds give 50; small values are raised
  // to `minimum`.
  const double height = static_cast<double>(seconds) * tallest / static_cast<double>(scale);
  return std::max(static_cast<float>(height), minimum);
}

}  // namespace launcher
