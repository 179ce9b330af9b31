// The textures the profile pages draw with, made on the main thread from the
// pixels the profile data hands out: a picked photo held with its texture,
// the profiles' photos, and the current profile's games with their icons.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/image.h"
#include "launcher/profiles/play_stats.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/shell/presenter.h"
#include "profile_store/profile_store.h"

namespace launcher {

// A picked photo and the texture made from it; the slot owns the texture.
struct PhotoSlot {
  std::optional<RgbaImage> image;
  UiTexture texture = nullptr;
};
// Releases the slot's texture and holds `image` (with a new texture when
// there is one); `image` empty leaves the slot empty.
void SetPhotoSlot(PhotoSlot& slot, std::optional<RgbaImage> image);

// The textures of one game of the list: its icon, and one per achievement,
// null until first drawn.
struct ProfileGameTextures {
  UiTexture icon = nullptr;
  std::vector<UiTexture> achievement_icons;
};

// Releases every texture of `textures` and empties it.
void ReleaseProfileGameTextures(std::vector<ProfileGameTextures>& textures);
// One entry per game of `games`: the icon's texture made from the game's
// icon pixels (which are then dropped) and a null texture per achievement.
std::vector<ProfileGameTextures> MakeProfileGameTextures(std::vector<ProfileGame>& games);
// The texture of achievement `index` of `game`, made from its pixels the
// first time it is asked for (the pixels are then freed; without a texture
// they stay for the next try); null out of range or without pixels.
UiTexture ProfileGameAchievementTexture(ProfileGameTextures& textures, ProfileGame& game,
                                        size_t index);

// The profiles' photos by profile id, each loaded once the first time it is
// drawn and kept until forgotten (a photo that did not load stays null).
class ProfilePhotos {
 public:
  // The photo's texture of `profile`; null unless its avatar is "photo".
  UiTexture Of(const PlayerProfile& profile);
  void Forget(const std::string& id);
  void ReleaseAll();

 private:
  std::map<std::string, UiTexture> textures_;
};

// The current profile's games as last read, with their textures (one entry
// per game), each profile's gamerscore and the play statistics.
struct HeldProfileGames {
  std::vector<ProfileGame> games;
  std::vector<ProfileGameTextures> textures;
  std::map<std::string, int64_t> gamerscore_by_profile;
  PlayStats stats;

  // The icon's texture of `game` (one of `games`), or null.
  UiTexture Icon(const ProfileGame& game) const;
  // The texture of achievement `index` of `game` (one of `games`), made the
  // first time it is asked for; null out of range or without pixels.
  UiTexture AchievementIcon(ProfileGame& game, size_t index);
  // Releases the textures and holds `read`'s games with new ones.
  void Take(std::vector<ProfileGame> read_games, std::map<std::string, int64_t> gamerscores);
  void Release() { ReleaseProfileGameTextures(textures); }

 private:
  // The index of `game` in `games`; textures.size() for another game.
  size_t IndexOf(const ProfileGame& game) const;
};

}  // namespace launcher
