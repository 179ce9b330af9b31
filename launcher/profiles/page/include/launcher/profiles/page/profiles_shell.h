// What the profile pages and the profiles overlay get from the shell beside
// a page's share (PageShell): the profile store they change, the current
// profile's games as last read, the profiles' photos, the moves from one
// profile page to another with what the next one shows, the shell's reads
// and checks that follow a change of profile, and the photo chooser.  Main
// thread only, inside the shell's frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/image.h"
#include "launcher/profiles/page/profile_pictures.h"
#include "launcher/profiles/page/profile_textures.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/shell/presenter.h"
#include "profile_store/profile_store.h"

namespace launcher {

// The two sections of the profile page.
inline constexpr int kProfileSectionSummary = 0;
inline constexpr int kProfileSectionMyGames = 1;

// The dialog the profiles overlay shows over every page.
enum class ProfileDialog : int {
  kClosed = 0,
  kNewProfile = 1,      // cannot be dismissed: only Create leaves it
  kMigrationOffer = 2,  // which saves to keep
};

// This game's record in the shared store, which the other games' launchers
// show: name, accent (0xRRGGBB), the stroke icon's path data
// (kThisGameIcon, profile_pictures.h) and the version.
inline constexpr std::string_view kThisGameName = "Velvance: Emberline";
inline constexpr uint32_t kThisGameAccent = 0xff6a1a;

// Which part asks the photo chooser: the edit-profile page or the
// create-profile dialog (what the log says about the chooser's answer).
enum class PhotoAsker : int { kEditor = 0, kCreateDialog = 1 };

class ProfilesShell {
 public:
  virtual ProfileStore& store() = 0;
  virtual HeldProfileGames& held_games() = 0;
  virtual ProfilePhotos& photos() = 0;
  // This game's title image, or null.
  virtual UiTexture title_texture() const = 0;
  // "Today", "Yesterday" or the date of a moment (seconds since 1970).
  virtual std::string DayText(int64_t time_stamp) const = 0;
  // The profiles' notice on the Play page.
  virtual void set_profile_message(std::string text, bool error) = 0;

  // The profile pages' moves: the card the cards page picks, the profile
  // page's section, the game the profile games page shows, the editor.
  virtual void SelectProfileCard(const std::string& id) = 0;
  virtual void SetProfileSection(int section) = 0;
  virtual void OpenProfileGame(size_t index, bool focus_first_item) = 0;
  virtual void OpenEditProfile() = 0;
  virtual void OpenNewProfile() = 0;
  virtual ProfileDialog profile_dialog() const = 0;

  // What follows a change of the store: this game's record, the save
  // migration (and its offer), the reads of achievements and games.
  virtual void RegisterThisGame() = 0;
  virtual void CheckSaveMigration() = 0;
  virtual void MigrateSaves(bool keep_profile_files) = 0;
  virtual void LoadAchievements() = 0;
  virtual void LoadProfileGames() = 0;
  // A game's play button in a profile's list.
  virtual void PlayProfileGame(const ProfileGame& game) = 0;

  // The photo chooser: the desktop's, else the launcher's own, drawn by
  // DrawPhotoChooser while open; TakeDesktopPhotoAnswer takes the desktop
  // chooser's answer once it came; TakePickedPhoto starts decoding the
  // picked file off the UI thread and, once done, gives its result (empty:
  // not readable as a photo) and its path.
  virtual void ChoosePhoto() = 0;
  virtual bool photo_chooser_open() const = 0;
  virtual void DrawPhotoChooser(const ImRect& card) = 0;
  virtual void TakeDesktopPhotoAnswer(PhotoAsker asker) = 0;
  virtual std::optional<std::optional<RgbaImage>> TakePickedPhoto(std::string& path) = 0;

 protected:
  ~ProfilesShell() = default;
};

}  // namespace launcher
