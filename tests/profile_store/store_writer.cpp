// Rewrites the store's files in a loop until it is killed: the other side of
// the crash-safety test.  Arguments: the store root and a profile id.  Each
// generation writes every file with the generation's number in it.
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "profile_store/profile_store.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", argv[1]);
  launcher::ProfileStore store = launcher::LoadProfileStore();
  launcher::PlayerProfile* profile = launcher::FindProfile(store, argv[2]);
  if (profile == nullptr) return 3;
  const launcher::TimePlayed played =
      launcher::ReadTimePlayed(launcher::ProfileTimePlayedFile(profile->folder, 0x3C710D2E));
  int64_t t = 1700000000 + played.seconds;
  // Padding makes each file large enough that a kill can land inside a write.
  const std::string padding(32768, 'p');
  for (long generation = 1;; ++generation) {
    const std::string gen = std::to_string(generation);
    profile->name = "gen " + gen;
    profile->motto = padding;
    profile->last_used = generation;
    if (!launcher::WriteProfileToml(store, *profile)) return 4;
    store.current = profile->id;
    if (!launcher::WriteStoreToml(store, "gen-" + gen)) return 5;
    if (!launcher::AddTimePlayed(profile->folder, 0x3C710D2E, t, t + 1, true)) return 6;
    ++t;
    launcher::GameInfo info;
    info.title_id = 0x3C710D2E;
    info.name = "gen " + gen;
    info.icon = padding;
    if (!launcher::WriteGameInfo(store, info)) return 7;
  }
}
