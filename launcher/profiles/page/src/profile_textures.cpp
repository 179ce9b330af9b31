/*
 * Makes textures from decoded images and holds them until they are released, for a profile's games
 * and for profile photos. Taking a new set of games uploads the game icons at once, while
 * achievement icons wait until first asked for. The texture entries run parallel to the games and
 * are found by a game's address within the held vector. Photos are loaded on demand and kept by
 * profile id.
 */
#include "launcher/profiles/page/profile_textures.h"

#include <algorithm>

#include "launcher/profiles/avatars.h"

namespace launcher {

// An empty image just clears the slot. Otherwise the slot keeps the pixels as well as the texture
// made from them.
void SetPhotoSlot(PhotoSlot& slot, std::optional<RgbaImage> image) {
  ReleaseTexture(slot.texture);
  slot.texture = nullptr;
  slot.image = std::move(image);
  if (slot.image)
    slot.texture = CreateTexture(slot.image->pixels.data(), static_cast<int>(slot.image->width),
                                 static_cast<int>(slot.image->height));
}

void ReleaseProfileGameTextures(std::vector<ProfileGameTextures>& textures) {
  for (ProfileGameTextures& game : textures) {
    for (UiTexture& icon : game.achievement_icons) {
      ReleaseTexture(icon);
      icon = nullptr;
    }
    ReleaseTexture(game.icon);
    game.icon = nullptr;
  }
  textures.clear();
}

std::vector<ProfileGameTextures> MakeProfileGameTextures(std::vector<ProfileGame>& games) {
  std::vector<ProfileGameTextures> textures(games.size());
  for (size_t i = 0; i < games.size(); ++i) {
    ProfileGame& game = games[i];
    // Every achievement starts with a null slot, which marks its texture as not yet made.
    textures[i].achievement_icons.assign(
        game.achievements ? game.achievements->achievements.size() : 0, nullptr);
    if (game.icon_pixels) {
      const RgbaImage& icon = *game.icon_pixels;
      textures[i].icon = CreateTexture(icon.pixels.data(), static_cast<int>(icon.width),
                                       static_cast<int>(icon.height));
      // The pixels are dropped once handed over, so a game's icon is uploaded only once.
      game.icon_pixels.reset();
    }
  }
  return textures;
}

UiTexture ProfileGameAchievementTexture(ProfileGameTextures& textures, ProfileGame& game,
                                        size_t index) {
  if (!game.achievements || index >= textures.achievement_icons.size() ||
      index >= game.achievements->achievements.size())
    return nullptr;
  UiTexture& slot = textures.achievement_icons[index];
  Achievement& achievement = game.achievements->achievements[index];
  if (slot == nullptr && !achievement.icon_pixels.empty()) {
    slot = CreateTexture(achievement.icon_pixels.data(), static_cast<int>(achievement.icon_width),
                         static_cast<int>(achievement.icon_height));
    // The pixels go only after a texture was made; if creation failed they stay, and the next
    // request tries again.
    if (slot != nullptr) achievement.icon_pixels = {};
  }
  return slot;
}

}  // namespace launcher

namespace launcher {

UiTexture ProfilePhotos::Of(const PlayerProfile& profile) {
  if (profile.avatar != kPhotoAvatarKey) return nullptr;
  if (const auto found = textures_.find(profile.id); found != textures_.end()) return found->second;
  UiTexture texture = nullptr;
  if (const std::optional<RgbaImage> image =
          LoadSquarePhoto(profile.folder / kPhotoFileName, kPhotoSide)) {
    texture = CreateTexture(image->pixels.data(), static_cast<int>(image->width),
                            static_cast<int>(image->height));
  }
  // A photo that did not load is not looked for again until forgotten.
  textures_[profile.id] = texture;
  return texture;
}

// Until this or ReleaseAll is called, Of keeps returning the stored texture even if the photo file
// has changed.
void ProfilePhotos::Forget(const std::string& id) {
  const auto found = textures_.find(id);
  if (found == textures_.end()) return;
  ReleaseTexture(found->second);
  textures_.erase(found);
}

void ProfilePhotos::ReleaseAll() {
  for (auto& [id, photo] : textures_)
    ReleaseTexture(photo);
  textures_.clear();
}

// Works on addresses, so a copy of a held game is not found. The result textures.size() means no
// entry, which callers test for before indexing.
size_t HeldProfileGames::IndexOf(const ProfileGame& game) const {
  if (games.empty() || &game < games.data() || &game >= games.data() + games.size())
    return textures.size();
  return std::min(static_cast<size_t>(&game - games.data()), textures.size());
}

UiTexture HeldProfileGames::Icon(const ProfileGame& game) const {
  const size_t index = IndexOf(game);
  return index < textures.size() ? textures[index].icon : nullptr;
}

UiTexture HeldProfileGames::AchievementIcon(ProfileGame& game, size_t achievement) {
  const size_t index = IndexOf(game);
  return index < textures.size() ? ProfileGameAchievementTexture(textures[index], game, achievement)
                                 : nullptr;
}

void HeldProfileGames::Take(std::vector<ProfileGame> read_games,
                            std::map<std::string, int64_t> gamerscores) {
  // The old textures must be released before `textures` is overwritten below, or their handles
  // would be lost.
  Release();
  games = std::move(read_games);
  gamerscore_by_profile = std::move(gamerscores);
  // Built from the member after the move, because this step also empties the icon pixels of the
  // games it is given.
  textures = MakeProfileGameTextures(games);
}

}  // namespace launcher
