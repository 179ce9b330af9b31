// Fuzzes the profile store's files as another launcher may have left them.
// The store is a folder of the process's own, made valid at the start (one
// profile with its time played and unlocks, one published game); each input
// replaces one of its files, chosen by the first byte, with the rest:
//   0  store.toml             read with the whole store
//   1  a profile's profile.toml
//   2  a game's game.toml     read with the store's games
//   3  a profile's time played in the game, read, added to and read back
//   4  a profile's unlocks of the game
// and the file is made valid again after the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "profile_store/profile_store.h"
#include "scratch_folder.h"

namespace {

constexpr uint32_t kTitleId = 0x3C710D2E;

struct Store {
  fuzzing::ScratchFolder scratch{"store_files_fuzz"};
  std::filesystem::path files[5];
  std::string valid[5];
  std::filesystem::path profile_folder;
};

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const Store& MakeStore() {
  // Owned by a static, so that the folder is removed when the process ends.
  static const std::unique_ptr<Store> store = [] {
    auto s = std::make_unique<Store>();
    ::setenv("BRAKMOOR_FORGE_DIR", s->scratch.path().c_str(), 1);
    launcher::ProfileStore loaded = launcher::LoadProfileStore();
    const launcher::PlayerProfile* profile =
        launcher::CreateProfile(loaded, "Player", "", 3, launcher::kLauncherWriterVersion);
    if (profile == nullptr) std::abort();
    s->profile_folder = profile->folder;
    launcher::GameInfo game;
    game.title_id = kTitleId;
    game.name = "Velvance: Emberline";
    game.accent = 0xAA3311;
    game.launcher = "/opt/game/launcher";
    game.version = "3.17.0";
    game.seen = 1700000000;
    if (!launcher::WriteGameInfo(loaded, game)) std::abort();
    if (!launcher::AddTimePlayed(profile->folder, kTitleId, 1700000000, 1700003600, true))
      std::abort();
    s->files[0] = loaded.root / "store.toml";
    s->files[1] = profile->folder / "profile.toml";
    s->files[2] = loaded.root / "games" / "3C710D2E" / "game.toml";
    s->files[3] = launcher::ProfileTimePlayedFile(profile->folder, kTitleId);
    s->files[4] = launcher::ProfileAchievementsFile(*profile, kTitleId);
    s->scratch.Write(s->files[4].lexically_relative(s->scratch.path()),
                     "[unlocked]\n\"1\" = 133000000000000000\n");
    for (int i = 0; i < 5; ++i)
      s->valid[i] = Read(s->files[i]);
    return s;
  }();
  return *store;
}

void Put(const Store& s, int file, std::string_view text) {
  s.scratch.Write(s.files[file].lexically_relative(s.scratch.path()), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Store& s = MakeStore();
  if (size < 1) return 0;
  const int file = data[0] % 5;
  Put(s, file, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  switch (file) {
    case 0:
    case 1: {
      const launcher::ProfileStore store = launcher::LoadProfileStore();
      if (!store.current.empty() && launcher::FindCurrentProfile(store) == nullptr &&
          !store.profiles.empty()) {
        std::abort();  // the current profile falls back to one that is there
      }
      break;
    }
    case 2:
      for (const launcher::GameInfo& game : launcher::ReadGameInfo(s.scratch.path()))
        (void)game;
      break;
    case 3: {
      const launcher::TimePlayed before = launcher::ReadTimePlayed(s.files[3]);
      if (launcher::AddTimePlayed(s.profile_folder, kTitleId, 1700000000, 1700000060, false)) {
        const launcher::TimePlayed after = launcher::ReadTimePlayed(s.files[3]);
        if (after.seconds < before.seconds) std::abort();  // time played is never lost
      }
      break;
    }
    default:
      (void)launcher::ReadUnlocks(s.files[4]);
      (void)launcher::ReadProfileUnlocks(s.files[4]);
      break;
  }
  Put(s, file, s.valid[file]);
  return 0;
}
