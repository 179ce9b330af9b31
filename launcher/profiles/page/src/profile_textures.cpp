#include "launcher/profiles/page/profile_textures.h"

namespace launcher {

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
    textures[i].achievement_icons.assign(
        game.achievements ? game.achievements->achievements.size() : 0, nullptr);
    if (game.icon_pixels) {
      const RgbaImage& icon = *game.icon_pixels;
      textures[i].icon = CreateTexture(icon.pixels.data(), static_cast<int>(icon.width),
                                       static_cast<int>(icon.height));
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
    if (slot != nullptr) achievement.icon_pixels = {};
  }
  return slot;
}

}  // namespace launcher
