// What a page of the launcher gets from the shell that hosts it: the texts
// of the current language, the options record and its saving, the profile
// store, navigation between pages, the focus item of the page, redraws and
// the desktop's opener.  The pages are drawn by the shell, on the main
// thread, inside its frame; a page keeps its own state and asks the shell
// for nothing else.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/texts/texts.h"

namespace launcher {

struct Options;
struct ProfileStore;

// The launcher's pages, by number.
enum PageId : int {
  kPagePlay = 0,
  kPageDlc = 1,
  kPageAchievements = 2,
  kPageControls = 3,
  kPageVideo = 4,
  kPageGraphics = 5,
  kPageGame = 6,
  kPageUpdates = 7,
  kPageProfileCards = 8,
  kPageProfile = 9,
  kPageProfileGames = 10,
  kPageEditProfile = 11,
};

// A path a chooser hands to the page that asked for it, from the desktop
// chooser's thread or from the launcher's own chooser: set once, taken by the
// page's poll.
struct ChosenPath {
  std::mutex lock;
  std::optional<std::string> path;  // UTF-8
};

// What the launcher's own file chooser lists: disc images, folders (it picks
// the one it shows) or pictures for a profile's photo.
enum class ChooserKind : int { kDiscImage = 0, kFolder = 1, kPhoto = 2 };

class PageShell {
 public:
  virtual const LauncherTexts& texts() const = 0;
  virtual int language() const = 0;
  virtual Options& options() = 0;
  // Writes the options file; false (with the notice shown) when it failed.
  virtual bool SaveOptions() = 0;
  // Switches the launcher's texts to another language.
  virtual void SetLanguage(int language) = 0;
  virtual const ProfileStore& profile_store() const = 0;
  virtual bool game_running() const = 0;

  // The page shown, and where focus goes on it.
  virtual int page() const = 0;
  virtual void GoToPage(int page, bool focus_first_item) = 0;
  virtual void Back() = 0;
  // The item focus goes to when the page is entered (0: its first one).
  virtual void SetPageFocusItem(ImGuiID id) = 0;
  // Where Back puts focus first, before it leaves the page (0: it leaves).
  virtual void SetBackItem(ImGuiID id) = 0;
  // The header's item that Up from a page's first row goes to.
  virtual ImGuiID header_focus_item() const = 0;
  // Whether the last input came from a controller (the mouse's hover is
  // then not shown as the current row).
  virtual bool last_input_gamepad() const = 0;
  // A value is being changed with left and right (the footer says so).
  virtual bool changing_value() const = 0;
  virtual void set_changing_value(bool changing) = 0;
  // What a frame changed shows in the frames after it.
  virtual void RequestRedraw() = 0;

  // Up and down among rows of item ids (pairs: two columns), Up from the
  // first row to the header; true when it took the move.
  bool ListNavigation(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows);

  // The desktop's opener: a folder or file, and a web address (https only).
  virtual void OpenPath(const std::filesystem::path& path) = 0;
  virtual void OpenUrl(std::string_view url) = 0;
  // The folder of the two programs.
  virtual const std::filesystem::path& program_folder() const = 0;

  // The file choosers.  The desktop's is asked first; once it was found
  // missing the launcher's own serves for the rest of the run.  A wait for
  // the desktop's answer ends when the launcher closes (the stop flag).
  virtual bool desktop_chooser_missing() const = 0;
  virtual void set_desktop_chooser_missing() = 0;
  virtual std::shared_ptr<std::atomic<bool>> chooser_stop_flag() const = 0;
  // The launcher's own chooser, one at a time: opened in `start`, it hands
  // what is chosen to `target`; the page that opened it draws it in a card.
  virtual void OpenFileChooser(ChooserKind kind, const std::filesystem::path& start,
                               std::shared_ptr<ChosenPath> target) = 0;
  virtual bool file_chooser_open() const = 0;
  virtual ChooserKind file_chooser_kind() const = 0;
  virtual void DrawFileChooser(const ImRect& card) = 0;

 protected:
  ~PageShell() = default;
};

}  // namespace launcher
