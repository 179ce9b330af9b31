// The textures the profile pages draw with, made on the main thread from the
// pixels the profile data hands out: a picked photo held with its texture,
// and the icons of the current profile's games.
#pragma once

#include <optional>
#include <vector>

#include "launcher/image.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/shell/presenter.h"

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

}  // namespace launcher
