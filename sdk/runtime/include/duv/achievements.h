// The achievement manager: the title's achievement list, the player's
// unlocks, notifications of new unlocks, and the list file the launcher
// reads (<TITLEID>.info.toml with an icon folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace duv::kernel {

// Texts by language code ("en", "de", ...).
using LocalizedTexts = std::map<std::string, std::string>;

struct Achievement {
  uint32_t id = 0;
  uint32_t gamerscore = 0;
  uint32_t flags = 0;  // the title's, passed on unchanged
  LocalizedTexts label;
  LocalizedTexts description;             // shown once unlocked
  LocalizedTexts unachieved_description;  // shown while locked
  std::vector<uint8_t> icon_png;          // empty: no icon
  int64_t unlocked = 0;                   // 0: locked; else the unlock time as a FILETIME
};

struct AchievementEvent {
  uint32_t title_id = 0;
  Achievement achievement;  // as unlocked
};

using AchievementCallback = std::function<void(const AchievementEvent&)>;

// The current time as a FILETIME (100-ns units since 1601-01-01 UTC).
int64_t CurrentFileTime();

class AchievementManager {
 public:
  AchievementManager() = default;
  AchievementManager(const AchievementManager&) = delete;
  AchievementManager& operator=(const AchievementManager&) = delete;

  // The title's list, as its executable describes it; unlocks start empty.
  void SetTitleAchievements(uint32_t title_id, std::string default_language,
                            std::vector<Achievement> achievements);
  uint32_t title_id() const;
  const std::string& default_language() const { return default_language_; }
  // A copy of the list, in the title's order.
  std::vector<Achievement> achievements() const;

  // The player's unlock file (<profile>/achievements/<TITLEID>.toml): read
  // now, written at each unlock. A missing file means nothing is unlocked;
  // false when it exists but cannot be read.
  bool UseUnlockFile(const std::filesystem::path& unlock_file);

  // Unlocks an achievement at `filetime` (0: now), saves the unlocks and
  // tells the callbacks. False when the id is unknown or already unlocked.
  bool Unlock(uint32_t id, int64_t filetime = 0);

  // Callbacks run on the unlocking thread, without the manager's lock.
  uint64_t RegisterNotificationCallback(AchievementCallback callback);
  bool UnregisterCallback(uint64_t id);

  // Writes <folder>/<TITLEID>.info.toml and the icons into <folder>/<TITLEID>/,
  // each file replaced atomically. False with `error` set when a file cannot
  // be written.
  bool WriteInfoFile(const std::filesystem::path& folder, std::string* error = nullptr) const;

 private:
  bool SaveUnlocksLocked(std::string* error) const;

  mutable std::mutex mutex_;
  uint32_t title_id_ = 0;
  std::string default_language_ = "en";
  std::vector<Achievement> achievements_;
  std::filesystem::path unlock_file_;
  std::map<uint64_t, AchievementCallback> callbacks_;
  uint64_t next_callback_id_ = 1;
};

}  // namespace duv::kernel
