// Makes one player's profile, current, in the profile store that
// $BRAKMOOR_FORGE_DIR names, and prints its folder.  For the long runs only.
#include <cstdio>
#include <cstdlib>

#include "profile_store/profile_store.h"

using launcher::CreateProfile;
using launcher::FindCurrentProfile;
using launcher::kLauncherWriterVersion;
using launcher::LoadProfileStore;
using launcher::PathToUtf8;
using launcher::PlayerProfile;
using launcher::ProfileStore;

int main() {
  if (std::getenv("BRAKMOOR_FORGE_DIR") == nullptr) {
    std::fprintf(stderr, "long_run_profile: set BRAKMOOR_FORGE_DIR to the store's folder\n");
    return 2;
  }
  ProfileStore store = LoadProfileStore();
  if (store.root.empty()) return 1;
  const PlayerProfile* profile =
      FindCurrentProfile(store) != nullptr
          ? FindCurrentProfile(store)
          : CreateProfile(store, "Runner", "", 0, kLauncherWriterVersion);
  if (profile == nullptr) {
    std::fprintf(stderr, "long_run_profile: the profile could not be made\n");
    return 1;
  }
  std::printf("%s\n", PathToUtf8(profile->folder).c_str());
  return 0;
}
