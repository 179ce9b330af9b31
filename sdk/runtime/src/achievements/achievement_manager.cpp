/*
 * Keeps one title's achievements and their unlock times in memory and mirrors them to disk as
 * TOML. SetTitleAchievements installs the list with every entry locked, so UseUnlockFile has to
 * follow it to put stored unlocks back. Unlock then changes one entry, rewrites the unlock file
 * and tells the registered callbacks, while WriteInfoFile exports the texts and icons. One mutex
 * guards the list, the file path and the callbacks, and it is released before the callbacks run.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "duv/achievements.h"
#include "platform/files.h"
#include "platform/toml_file.h"

namespace duv::kernel {
namespace {

// FILETIME of the Unix epoch.
constexpr int64_t kUnixEpochFileTime = 116444736000000000;

// Padded to eight upper-case digits, so 0x1A becomes "0000001A"; WriteInfoFile builds its folder
// and file names from this.
std::string TitleIdText(uint32_t title_id) {
  return fmt::format("{:08X}", title_id);
}

toml::table LanguageTable(const LocalizedTexts& texts) {
  toml::table table;
  for (const auto& [language, text] : texts)
    table.insert(language, text);
  return table;
}

}  // namespace

// FILETIME counts 100 ns units, hence the division by 100. One second after the Unix epoch gives
// 116444736000000000 + 10000000.
int64_t CurrentFileTime() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochFileTime +
         std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
}

void AchievementManager::SetTitleAchievements(uint32_t title_id, std::string default_language,
                                              std::vector<Achievement> achievements) {
  std::lock_guard lock(mutex_);
  title_id_ = title_id;
  default_language_ = default_language.empty() ? "en" : std::move(default_language);
  achievements_ = std::move(achievements);
  // Zero means locked, so unlock times that came with the caller's list are dropped here.
  for (auto& achievement : achievements_)
    achievement.unlocked = 0;
}

uint32_t AchievementManager::title_id() const {
  std::lock_guard lock(mutex_);
  return title_id_;
}

// Hands out a copy made under the lock, so the caller can walk it while another thread unlocks
// something.
std::vector<Achievement> AchievementManager::achievements() const {
  std::lock_guard lock(mutex_);
  return achievements_;
}

// A missing file, or one without an "unlocked" table, is a success with nothing to restore;
// another read failure returns false. Stored ids that are not in the current list are ignored, and
// achievements without an entry keep their value.
bool AchievementManager::UseUnlockFile(const std::filesystem::path& unlock_file) {
  std::lock_guard lock(mutex_);
  unlock_file_ = unlock_file;
  const platform::TomlDocument doc = platform::ReadTomlFile(unlock_file);
  if (doc.state == platform::TomlDocument::kMissing) return true;
  if (doc.state != platform::TomlDocument::kRead) return false;
  const toml::table& parsed = doc.table;
  const toml::table* unlocked = parsed["unlocked"].as_table();
  if (!unlocked) return true;
  for (auto& achievement : achievements_) {
    const toml::node* entry = unlocked->get(std::to_string(achievement.id));
    if (!entry) continue;
    int64_t filetime = 1;  // unlocked, time unknown
    // A missing, zero or negative time leaves the 1 in place, because 0 would read as locked.
    if (const toml::table* t = entry->as_table())
      if (auto value = (*t)["filetime"].value<int64_t>(); value && *value > 0) filetime = *value;
    achievement.unlocked = filetime;
  }
  return true;
}

// The caller must hold mutex_, as Unlock does. The file is rebuilt from the list each time, and
// with no file chosen there is nothing to save, which counts as success.
bool AchievementManager::SaveUnlocksLocked(std::string* error) const {
  if (unlock_file_.empty()) return true;
  toml::table unlocked;
  for (const auto& achievement : achievements_) {
    if (!achievement.unlocked) continue;
    unlocked.insert(std::to_string(achievement.id),
                    toml::table{{"filetime", achievement.unlocked}});
  }
  toml::table root{{"unlocked", std::move(unlocked)}};
  std::ostringstream out;
  out << root << '\n';
  std::error_code ec;
  // The error code is not examined; the result of the write below decides what the caller hears.
  std::filesystem::create_directories(unlock_file_.parent_path(), ec);
  auto result = platform::ReplaceFileAtomically(unlock_file_, out.str());
  if (!result.ok && error) *error = result.message;
  return result.ok;
}

// Returns true only for the step from locked to unlocked; an unknown id or a repeated unlock
// returns false and calls nobody. A time of zero or less is replaced by the current one, so the
// stored value cannot be mistaken for locked.
bool AchievementManager::Unlock(uint32_t id, int64_t filetime) {
  AchievementEvent event;
  std::vector<AchievementCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(achievements_.begin(), achievements_.end(),
                           [&](const Achievement& a) { return a.id == id; });
    if (it == achievements_.end() || it->unlocked) return false;
    it->unlocked = filetime > 0 ? filetime : CurrentFileTime();
    // An unlock that cannot be saved still counts for this run; the next
    // unlock saves it again.
    SaveUnlocksLocked(nullptr);
    event.title_id = title_id_;
    event.achievement = *it;
    for (const auto& [callback_id, callback] : callbacks_)
      callbacks.push_back(callback);
  }
  // Running copies outside the lock lets a callback use the manager, for example to unregister
  // itself, without a deadlock. A callback removed by another thread in the meantime may still get
  // this event.
  for (const auto& callback : callbacks)
    callback(event);
  return true;
}

// An empty callback is refused with 0 here, since Unlock calls what is registered without testing
// it.
uint64_t AchievementManager::RegisterNotificationCallback(AchievementCallback callback) {
  if (!callback) return 0;
  std::lock_guard lock(mutex_);
  uint64_t id = next_callback_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

bool AchievementManager::UnregisterCallback(uint64_t id) {
  std::lock_guard lock(mutex_);
  return callbacks_.erase(id) != 0;
}

// For title 0x1A and id 3 the icon goes to "0000001A/3.png" and the texts to "0000001A.info.toml".
// The info file is written last, once the icons it names are in place; the first failure ends the
// export and leaves earlier icons behind.
bool AchievementManager::WriteInfoFile(const std::filesystem::path& folder,
                                       std::string* error) const {
  std::lock_guard lock(mutex_);
  std::string title = TitleIdText(title_id_);
  std::error_code ec;
  std::filesystem::create_directories(folder / title, ec);
  if (ec) {
    if (error)
      *error = fmt::format("cannot create {}: {}", (folder / title).string(), ec.message());
    return false;
  }
  toml::array list;
  for (const auto& achievement : achievements_) {
    toml::table entry{
        {"id", int64_t{achievement.id}},
        {"gamerscore", int64_t{achievement.gamerscore}},
        {"flags", int64_t{achievement.flags}},
        {"label", LanguageTable(achievement.label)},
        {"description", LanguageTable(achievement.description)},
        {"unachieved_description", LanguageTable(achievement.unachieved_description)}};
    if (!achievement.icon_png.empty()) {
      std::string icon = fmt::format("{}/{}.png", title, achievement.id);
      auto result = platform::ReplaceFileAtomically(folder / icon, achievement.icon_png);
      if (!result.ok) {
        if (error) *error = result.message;
        return false;
      }
      // Stored relative to the folder, so the folder can be moved as a whole.
      entry.insert("icon", icon);
    }
    list.push_back(std::move(entry));
  }
  toml::table root{{"default_language", default_language_}, {"achievements", std::move(list)}};
  std::ostringstream out;
  out << root << '\n';
  auto result = platform::ReplaceFileAtomically(folder / (title + ".info.toml"), out.str());
  if (!result.ok && error) *error = result.message;
  return result.ok;
}

}  // namespace duv::kernel
