#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "store_internal.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string LocalDay(int64_t t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm local{};
  char text[16] = {};
  if (platform::LocalTime(time, local)) std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The local midnight that begins the day after t's; 0 when unknown.
int64_t NextLocalMidnight(int64_t t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm local{};
  if (!platform::LocalTime(time, local)) return 0;
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;  // the system decides whether summer time applies then
  const std::time_t next = std::mktime(&local);
  return next == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(next);
}

// a + b, held at the ends of the 64-bit range instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

TimePlayed TimePlayedFrom(const toml::table& table) {
  TimePlayed played;
  played.seconds = ReadInteger(table, "seconds", 0);
  played.first = ReadInteger(table, "first", 0);
  played.last = ReadInteger(table, "last", 0);
  played.sessions = static_cast<int32_t>(ReadInteger(table, "sessions", 0));
  if (const auto* days = table.get_as<toml::table>("days")) {
    for (const auto& [day, value] : *days) {
      if (const auto seconds = store_internal::IntegerValue(&value)) {
        played.days[std::string(day.str())] = *seconds;
      }
    }
  }
  return played;
}

}  // namespace

fs::path ProfileAchievementsFile(const PlayerProfile& profile, uint32_t title_id) {
  return profile.folder / "achievements" / (TitleIdText(title_id) + ".toml");
}

fs::path ProfileTimePlayedFile(const fs::path& profile_folder, uint32_t title_id) {
  return profile_folder / "games" / (TitleIdText(title_id) + ".toml");
}

UnlockMap store_internal::UnlocksFromTable(const toml::table& table) {
  UnlockMap unlocks;
  const auto* unlocked = table.get_as<toml::table>("unlocked");
  if (unlocked == nullptr) return unlocks;
  for (const auto& [key, value] : *unlocked) {
    const std::string text(key.str());
    const auto id = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    if (id == 0) continue;
    int64_t time = 0;
    if (const auto* entry = value.as_table()) time = ReadInteger(*entry, "filetime", 0);
    unlocks[id] = time;
  }
  return unlocks;
}

UnlockMap ReadUnlocks(const fs::path& path) {
  const auto table = ReadTomlFile(path);
  return table ? store_internal::UnlocksFromTable(*table) : UnlockMap{};
}

UnlockMap ReadProfileUnlocks(const fs::path& path) {
  return ReadUnlocks(path);
}

TimePlayed ReadTimePlayed(const fs::path& path) {
  const auto table = ReadTomlFile(path);
  return table ? TimePlayedFrom(*table) : TimePlayed{};
}

bool AddTimePlayed(const fs::path& profile_folder, uint32_t title_id, int64_t start, int64_t end,
                   bool new_session, std::string* error) {
  if (end <= start || profile_folder.empty()) return false;
  const fs::path path = ProfileTimePlayedFile(profile_folder, title_id);
  // A file that is there but cannot be read holds time played that a rewrite
  // from nothing would lose: leave it for the player or support to look at.
  // A readable one keeps what other launchers stored in it.
  const auto values = [&](const toml::table& current) {
    TimePlayed played = TimePlayedFrom(current);
    // A file's counts may already be at the top of their range: they stay
    // there rather than wrap to negative.
    for (int64_t t = start; t < end;) {
      const int64_t midnight = NextLocalMidnight(t);
      const int64_t piece_end = midnight > t && midnight < end ? midnight : end;
      int64_t& day = played.days[LocalDay(t)];
      day = SaturatingAdd(day, SaturatingAdd(piece_end, -t));
      t = piece_end;
    }
    played.seconds = SaturatingAdd(played.seconds, SaturatingAdd(end, -start));
    if (played.first == 0) played.first = start;
    if (end > played.last) played.last = end;
    if (new_session && played.sessions < INT32_MAX) ++played.sessions;

    std::vector<store_internal::KnownValue> known = {
        {"seconds", std::to_string(played.seconds)},
        {"first", std::to_string(played.first)},
        {"last", std::to_string(played.last)},
        {"sessions", std::to_string(played.sessions)},
    };
    for (const auto& [day, seconds] : played.days)
      known.push_back({day, std::to_string(seconds), "days", true});
    return known;
  };
  if (!store_internal::RewriteStoreFile(
          path, "# The time played in this game with this profile, counted by its launcher.\n",
          values, error)) {
    if (error != nullptr) *error += " (the time played is not added)";
    return false;
  }
  return true;
}

}  // namespace launcher
