// The launcher's own file chooser, for desktops without one: a folder's
// sub-folders and the files it may choose (disc images, or pictures for a
// profile's photo), or only the folders when it chooses a folder (the one it
// shows).  Drawn in a card the page gives it; the keyboard and the pad move
// its selection.  One at a time serves the setup, the DLC page and the
// profiles.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/page_shell.h"

namespace launcher {

class FileChooser {
 public:
  // How a frame of the chooser ended.
  enum class Outcome : int {
    kOpen = 0,      // still open
    kFileChosen,    // a file chosen: closed
    kFolderChosen,  // the folder shown chosen: closed
    kCancelled,     // closed without a choice
  };

  // Opens in `start`; what is chosen goes to `target`.
  void Open(ChooserKind kind, const std::filesystem::path& start,
            std::shared_ptr<ChosenPath> target);
  bool open() const { return open_; }
  ChooserKind kind() const;
  // Draws the chooser in `card`; `last_image` (UTF-8) is the disc image
  // chosen last, selected first when it is listed.
  Outcome Draw(PageShell& shell, const ImRect& card, std::string_view last_image);

 private:
  void ListFolder();
  void SelectFirst(std::string_view last_image);
  void MoveSelection(std::optional<std::string>& picked, size_t page_rows);
  void DrawRows(PageShell& shell, const ImRect& list, bool popup_open,
                std::optional<std::string>& picked);
  void Hand(const std::filesystem::path& path, const char* log_part);

  bool open_ = false;
  bool focus_pending_ = false;
  std::filesystem::path folder_;
  std::vector<std::string> rows_;  // folders end in "/"
  size_t selected_ = 0;
  float scroll_ = 0.0f;
  std::shared_ptr<ChosenPath> target_;
  bool folders_only_ = false;
  bool for_photo_ = false;
  std::string row_logged_;
};

}  // namespace launcher
