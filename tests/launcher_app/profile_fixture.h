// A profile store and this game's achievement list with known contents, for
// the tests of the achievements page and the profile pages: profiles with
// their unlocks and days played, games of other launchers, and pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/profiles/achievements.h"
#include "platform/image.h"
#include "profile_store/profile_store.h"

namespace launcher_test {

namespace fixture {

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A w x h PNG of one colour.
inline void WritePng(const std::filesystem::path& path, uint32_t w, uint32_t h, uint8_t r,
                     uint8_t g, uint8_t b) {
  platform::RgbaPixels image;
  image.width = w;
  image.height = h;
  for (uint32_t i = 0; i < w * h; ++i)
    image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  const std::vector<uint8_t> png = platform::EncodePngRgba(image);
  WriteText(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

// Unix seconds as a FILETIME.
inline int64_t FileTime(int64_t unix_seconds) {
  return unix_seconds * 10000000 + 116444736000000000;
}

}  // namespace fixture

struct FixtureAchievement {
  uint32_t id = 0;
  uint32_t gamerscore = 0;
  uint32_t flags = 8;    // 8: shown while locked; 0: a secret
  int64_t unlocked = 0;  // FILETIME; 0 locked
  std::string label;     // English; the German label is "DE " + label
  std::string description;
  std::string unachieved;
  bool icon = false;  // an icon file of its own
};

// The text of an achievement list (<TITLEID>.info.toml) with its icons'
// names, and the unlock file of those unlocked.
inline std::string ListText(uint32_t title_id, const std::vector<FixtureAchievement>& list) {
  std::string text;
  const std::string title = launcher::TitleIdText(title_id);
  for (const FixtureAchievement& a : list) {
    text += "[[achievements]]\nid = " + std::to_string(a.id) +
            "\ngamerscore = " + std::to_string(a.gamerscore) +
            "\nflags = " + std::to_string(a.flags) + "\nlabel = { en = \"" + a.label +
            "\", de = \"DE " + a.label + "\" }\ndescription = { en = \"" + a.description +
            "\" }\nunachieved_description = { en = \"" + a.unachieved + "\" }\n";
    if (a.icon) text += "icon = \"" + title + "/" + std::to_string(a.id) + ".png\"\n";
  }
  return text;
}

inline std::string UnlockText(const std::vector<FixtureAchievement>& list) {
  std::string text;
  for (const FixtureAchievement& a : list) {
    if (a.unlocked == 0) continue;
    text +=
        "[unlocked." + std::to_string(a.id) + "]\nfiletime = " + std::to_string(a.unlocked) + "\n";
  }
  return text;
}

// Writes an achievement list with its icons into `folder` (the folder that
// holds <TITLEID>.info.toml).
inline void WriteAchievementList(const std::filesystem::path& folder, uint32_t title_id,
                                 const std::vector<FixtureAchievement>& list) {
  const std::string title = launcher::TitleIdText(title_id);
  fixture::WriteText(folder / (title + ".info.toml"), ListText(title_id, list));
  for (const FixtureAchievement& a : list) {
    if (!a.icon) continue;
    fixture::WritePng(folder / title / (std::to_string(a.id) + ".png"), 64, 64,
                      static_cast<uint8_t>(40 + a.id * 37), static_cast<uint8_t>(200 - a.id * 11),
                      90);
  }
}

// A store at `root` (BRAKMOOR_FORGE_DIR) built through the store's own
// writers, and this game's list in the installation's user data.
struct ProfileFixture {
  std::filesystem::path program_folder;
  launcher::ProfileStore store;

  explicit ProfileFixture(const std::filesystem::path& programs) : program_folder(programs) {
    store = launcher::LoadProfileStore();
  }

  // A profile made `created` seconds after 2025-01-01; made current.
  launcher::PlayerProfile& AddProfile(const std::string& name, const std::string& avatar, int color,
                                      int64_t created, int64_t last_used) {
    launcher::PlayerProfile* made =
        launcher::CreateProfile(store, name, avatar, color, launcher::kLauncherWriterVersion);
    made->created = 1735689600 + created;
    made->last_used = last_used;
    launcher::WriteProfileToml(store, *made);
    return *made;
  }
  void MakeCurrent(const std::string& id) {
    store.current = id;
    launcher::WriteStoreToml(store, launcher::kLauncherWriterVersion);
  }

  // A game of the store with its list; `profile_unlocks` holds the unlocks
  // of one profile.
  void AddGame(const launcher::GameInfo& info, const std::vector<FixtureAchievement>* list) {
    launcher::WriteGameInfo(store, info);
    if (list != nullptr)
      WriteAchievementList(launcher::GameAchievementsFolder(store, info.title_id), info.title_id,
                           *list);
  }
  void Unlocks(const launcher::PlayerProfile& profile, uint32_t title_id,
               const std::vector<FixtureAchievement>& list) {
    fixture::WriteText(launcher::ProfileAchievementsFile(profile, title_id), UnlockText(list));
  }
  void Played(const launcher::PlayerProfile& profile, uint32_t title_id, int64_t start,
              int64_t end) {
    launcher::AddTimePlayed(profile.folder, title_id, start, end, true);
  }

  // This game's list where the installation keeps it, the installation
  // recorded as moved into `profile` (so the profile's unlocks count), and
  // the profile's unlocks.
  void ThisGame(const launcher::PlayerProfile& profile,
                const std::vector<FixtureAchievement>& list) {
    const std::filesystem::path user_data = program_folder / "userdata";
    WriteAchievementList(user_data / "achievements", launcher::kGameTitleId, list);
    fixture::WriteText(user_data / "profile_migration.toml", "profile = \"" + profile.id + "\"\n");
    Unlocks(profile, launcher::kGameTitleId, list);
  }
};

}  // namespace launcher_test
