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

namespace launcher_test {

// The title ids of the fixture's other games.
inline constexpr uint32_t kAshenDrift = 0x4D5307E6;   // a list, its launcher gone
inline constexpr uint32_t kLanternTide = 0x5A12C0DE;  // no list, no accent

// This game's list as the pages' tests use it: unlocked, locked, secret,
// with and without icons.
inline std::vector<FixtureAchievement> ThisGamesList() {
  const auto unlocked = [](int hours) { return fixture::FileTime(1735700000 + hours * 3600); };
  return {
      {1, 10, 8, unlocked(1), "First steps", "Play a song.", "Play any song.", true},
      {2, 20, 8, 0, "Encore", "Play ten songs.", "Play ten songs in a row.", true},
      {3, 30, 0, 0, "Hidden road", "Find the hidden road.", "", true},
      {4, 40, 0, unlocked(2), "Quiet night", "Play at night.", "", false},
      {5, 15, 8, 0, "Streak", "Hit a hundred notes.", "", false},
      {6, 25, 8, unlocked(3), "Warm up", "Tune up.", "", false},
      {7, 35, 0, 0, "Deep cut", "Play the last song.", "", false},
      {8, 45, 8, 0, "Headliner", "Finish the tour.", "Reach the last city.", false},
  };
}

inline std::vector<FixtureAchievement> AshenDriftList() {
  return {
      {1, 50, 8, fixture::FileTime(1735800000), "Ember", "Light the first fire.", "", false},
      {2, 50, 8, 0, "Drift", "Sail the ash sea.", "Keep sailing.", false},
  };
}

// Two profiles (Ada current, with a motto and this game's unlocks; Bea),
// this game and two games of other launchers in the store.
struct ProfileWorld {
  launcher::PlayerProfile ada;
  launcher::PlayerProfile bea;
};

inline ProfileWorld MakeProfileWorld(ProfileFixture& store) {
  ProfileWorld world;
  launcher::PlayerProfile& bea = store.AddProfile("Bea", "cat", 3, 0, 1735690000);
  world.bea = bea;
  launcher::PlayerProfile& ada = store.AddProfile("Ada", "owl", 2, 10, 1735700000);
  ada.motto = "Plays every night";
  launcher::WriteProfileToml(store.store, ada);
  world.ada = ada;
  store.MakeCurrent(ada.id);

  launcher::GameInfo own;
  own.title_id = launcher::kGameTitleId;
  own.name = "Velvance: Emberline";
  own.accent = 0xff6a1a;
  own.seen = 1735700000;
  store.AddGame(own, nullptr);
  const std::vector<FixtureAchievement> list = ThisGamesList();
  WriteAchievementList(launcher::GameAchievementsFolder(store.store, launcher::kGameTitleId),
                       launcher::kGameTitleId, list);
  store.ThisGame(world.ada, list);

  launcher::GameInfo ashen;
  ashen.title_id = kAshenDrift;
  ashen.name = "Ashen Drift";
  ashen.accent = 0x4fc1b5;
  ashen.launcher = "/nonexistent/ashen-drift-launcher";
  ashen.seen = 1735800000;
  const std::vector<FixtureAchievement> ashen_list = AshenDriftList();
  store.AddGame(ashen, &ashen_list);
  store.Unlocks(world.ada, kAshenDrift, ashen_list);

  launcher::GameInfo lantern;
  lantern.title_id = kLanternTide;
  lantern.name = "Lantern Tide: The Long Night of the Harbour Lights";
  lantern.seen = 1735750000;
  store.AddGame(lantern, nullptr);
  return world;
}

}  // namespace launcher_test
