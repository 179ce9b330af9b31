// The launcher's own file chooser.
#include "launcher/game_files/page/file_chooser.h"

#include <SDL.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "profile_store/profile_store.h"

namespace launcher {
namespace {

// Shows one folder at a time and turns keys, pad, mouse and buttons into at most one choice a
// frame. Open only records what is wanted; the disk is read by the next Draw, since empty rows_
// mean that folder_ has to be listed and focus_pending_ that a starting row has to be selected.
// Draw then moves the selection, scrolls, draws the rows and acts on `picked`, which the keys and
// clicks both fill. Entering a folder clears the rows again and stays open. A choice reaches the
// opener through the shared target under its lock; cancelling leaves that target untouched.
constexpr uint32_t kText = 0xffefeded;
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xffb2a9a9;

const PromptButtonStyle kDanger{
    kPromptButtonRedOutline, 'B', {kSourceSansBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};
const PromptButtonStyle kTakeStyle{
    kPromptButtonAccent, 'X', {kSourceSansSemiBold, 16.0f, 0.0f}, 60, 24, 10, 24, 10};

// The chooser's layout in the card, in points: its padding, the title's and
// the folder line's fixed boxes (so that the list's place does not depend on
// the fonts), the rows and the buttons.
struct ChooserLayout {
  float padding_x = 36;
  float padding_y = 32;
  float title = 40;
  float title_gap = 6;
  float path = 22;
  float path_gap = 12;
  float row = 40;
  float buttons = 60;
  float buttons_gap = 16;
};
constexpr ChooserLayout kLayout;

// Compares the last four bytes in lower case, so "Game.ISO" matches and "game.iso.part" does not.
// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of non-ASCII names can be.
bool EndsWithIso(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".iso";
}

// The pictures the chooser lists for a profile's photo.
bool IsPhotoName(const std::string& name) {
  // Only the part after the last dot counts: "me.png.iso" is no picture, and a name ending in a
  // dot has an empty extension that matches nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"jpg", "jpeg", "png", "bmp", "gif", "webp", "heic"})
    if (extension == known) return true;
  return false;
}

// Going through char8_t makes the path read the bytes as UTF-8 on every platform, not in the
// system's narrow encoding. The length is passed along, so a view cut out of a longer string
// works.
std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

// `target` must not be null, as Hand dereferences it unchecked. Rows and scroll position of an
// earlier use are dropped here, and selected_ is set again by SelectFirst once the new rows exist.
void FileChooser::Open(ChooserKind kind, const std::filesystem::path& start,
                       std::shared_ptr<ChosenPath> target) {
  target_ = std::move(target);
  folders_only_ = kind == ChooserKind::kFolder;
  for_photo_ = kind == ChooserKind::kPhoto;
  folder_ = start;
  rows_.clear();
  scroll_ = 0;
  row_logged_.clear();
  open_ = true;
  focus_pending_ = true;
}

// Closing by a chosen folder or a cancel clears folders_only_, so a folder chooser reports
// kDiscImage from then on; ask for the kind before the Draw that closes it.
ChooserKind FileChooser::kind() const {
  return folders_only_ ? ChooserKind::kFolder
         : for_photo_  ? ChooserKind::kPhoto
                       : ChooserKind::kDiscImage;
}

// The rows: "../", the folders, then the files it may choose, each sorted.
void FileChooser::ListFolder() {
  // Added before the reading and outside the sorting, so it is row 0 even in an empty or
  // unreadable folder. The rest relies on this: rows_ is not empty after a listing, `count - 1`
  // cannot wrap round, and rows_[0] leads up.
  rows_.push_back("../");
  std::vector<std::string> folders, files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from `error`, so that one entry whose type cannot be read does not end the
    // listing; it counts as no folder and is judged by its name.
    std::error_code kind_error;
    const std::string name = PathToUtf8(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    if (it->is_directory(kind_error)) {
      folders.push_back(name + "/");
    } else if (folders_only_) {
      // Choosing a folder: only folders are listed.
    } else if (for_photo_ ? IsPhotoName(name) : EndsWithIso(name)) {
      files.push_back(name);
    }
  }
  // Sorted by byte value, so "Zoo/" comes before "apple/".
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  rows_.insert(rows_.end(), folders.begin(), folders.end());
  rows_.insert(rows_.end(), files.begin(), files.end());
}

// The selection starts on the file chosen last, else on the first image
// (the first folder when choosing a folder).
void FileChooser::SelectFirst(std::string_view last_image) {
  // Only the file name is compared, so an image of the same name in another folder is selected
  // too. For photos the name stays empty, which no row equals, and the first picture is taken.
  const std::string last_name =
      last_image.empty() || for_photo_
          ? std::string()
          : PathToUtf8(std::filesystem::path(std::string(last_image)).filename());
  selected_ = 0;
  if (folders_only_ && rows_.size() > 1) selected_ = 1;
  // With "../", "a/", "b.iso", "c.iso" and "c.iso" chosen last, selected_ goes to 2 and then to 3.
  // Without any image it stays 0, on "../".
  for (size_t i = 1; i < rows_.size() && !folders_only_; ++i) {
    if (rows_[i].back() == '/') continue;
    if (selected_ == 0) selected_ = i;
    if (rows_[i] == last_name) {
      selected_ = i;
      break;
    }
  }
}

// The keyboard and the pad move the selection; the rows are no focus items
// of their own, so that Enter and A always take the selected one.
void FileChooser::MoveSelection(std::optional<std::string>& picked, size_t page_rows) {
  const size_t count = rows_.size();
  if (ImGui::IsKeyPressed(SDL_SCANCODE_DOWN) || PadButtonPressed(PadButton::kDpadDown))
    selected_ = std::min(selected_ + 1, count - 1);
  if (ImGui::IsKeyPressed(SDL_SCANCODE_UP) || PadButtonPressed(PadButton::kDpadUp))
    selected_ = selected_ > 0 ? selected_ - 1 : 0;
  if (ImGui::IsKeyPressed(SDL_SCANCODE_PAGEDOWN))
    selected_ = std::min(selected_ + page_rows, count - 1);
  if (ImGui::IsKeyPressed(SDL_SCANCODE_PAGEUP))
    selected_ = selected_ > page_rows ? selected_ - page_rows : 0;
  if (ImGui::IsKeyPressed(SDL_SCANCODE_HOME, false)) selected_ = 0;
  if (ImGui::IsKeyPressed(SDL_SCANCODE_END, false)) selected_ = count - 1;
  // No key repeat here: a held Enter would otherwise go on into the folders below as each new list
  // appears.
  if (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
      ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false) || PadButtonPressed(PadButton::kFaceDown)) {
    picked = rows_[selected_];
  }
  if (ImGui::IsKeyPressed(SDL_SCANCODE_BACKSPACE, false)) picked = rows_[0];
}

void FileChooser::DrawRows(PageShell& shell, const ImRect& list, bool popup_open,
                           std::optional<std::string>& picked) {
  const TextStyle row_style{kSourceSansMedium, 15.0f, 0.0f};
  const float row_height = Scaled(kLayout.row);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(list.Min, list.Max, true);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::string& row = rows_[i];
    const float top = list.Min.y + Scaled(6) + static_cast<float>(i) * row_height - scroll_;
    const ImRect rect(list.Min.x + Scaled(6), top, list.Max.x - Scaled(6),
                      top + row_height - Scaled(2));
    if (rect.Max.y < list.Min.y || rect.Min.y > list.Max.y) continue;
    // The test against the whole list is needed as well: a row scrolled partly out of view still
    // has its full rectangle, which can reach beyond the list's edge.
    const bool hovered = !popup_open && ImGui::IsMouseHoveringRect(list.Min, list.Max) &&
                         ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      // A click selects a row; a click on the selected row opens it.
      if (selected_ == i || ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) picked = row;
      selected_ = i;
      shell.RequestRedraw();
    }
    if (i == selected_) {
      FillRect(rect, WithAlpha(colour::kAccent, 0.22f), 8);
      StrokeRect(rect, colour::kAccent, 8, 1);
    } else if (hovered) {
      FillRect(rect, 0x14ffffff, 8);
    }
    const bool folder = row.back() == '/';
    DrawIcon(folder       ? Icon::kFolder
             : for_photo_ ? Icon::kCamera
                          : Icon::kDisc,
             ImVec2(rect.Min.x + Scaled(10), rect.GetCenter().y - Scaled(10)), 20,
             folder ? colour::kAccent : kBody, 1.8f, false);
    DrawText(row_style, ImVec2(rect.Min.x + Scaled(42), rect.Min.y), kText,
             Ellipsize(row_style, i == 0 ? std::string("..") : row, rect.GetWidth() - Scaled(52)),
             rect.GetHeight());
  }
  draw->PopClipRect();
}

// Hands `path` to the page that opened the chooser.
void FileChooser::Hand(const std::filesystem::path& path, const char* log_part) {
  {
    // The lock covers only the write to the shared path; the log line is written after its
    // release.
    std::lock_guard<std::mutex> hold(target_->lock);
    target_->path = PathToUtf8(path);
  }
  LogLine("%s: chose %s", log_part, PathToUtf8(path).c_str());
}

FileChooser::Outcome FileChooser::Draw(PageShell& shell, const ImRect& card,
                                       std::string_view last_image) {
  const LauncherTexts& texts = shell.texts();
  if (rows_.empty()) ListFolder();
  const float x = card.Min.x + Scaled(kLayout.padding_x);
  const float width = card.GetWidth() - Scaled(2 * kLayout.padding_x);
  float y = card.Min.y + Scaled(kLayout.padding_y);
  const TextStyle title_style{kOswaldBold, 32.0f, 0.0f};
  DrawText(title_style, ImVec2(x, y), kText,
           ToUpper(texts[for_photo_      ? 320
                         : folders_only_ ? 308
                                         : 290]),
           Scaled(kLayout.title));
  y += Scaled(kLayout.title + kLayout.title_gap);
  const TextStyle path_style{kSourceSansRegular, 14.0f, 0.0f};
  DrawText(path_style, ImVec2(x, y), kMuted, Ellipsize(path_style, PathToUtf8(folder_), width),
           Scaled(kLayout.path));
  y += Scaled(kLayout.path + kLayout.path_gap);

  const float buttons_y = card.Max.y - Scaled(kLayout.padding_y) - Scaled(kLayout.buttons);
  const ImRect list(x, y, x + width, buttons_y - Scaled(kLayout.buttons_gap));
  FillRect(list, 0x08ffffff, 10);
  const float row_height = Scaled(kLayout.row);
  std::optional<std::string> picked;
  // Has to follow the listing and come before any use of rows_[selected_]: the old index may lie
  // beyond the end of a shorter new list.
  if (focus_pending_) {
    SelectFirst(last_image);
    focus_pending_ = false;
  }
  const size_t count = rows_.size();
  // A card 520 points high leaves a list of 300, which gives pages of 7 rows. The minimum of 1
  // keeps Page Up and Page Down moving in a very low card.
  const size_t page_rows = std::max<size_t>(1, static_cast<size_t>(list.GetHeight() / row_height));
  // The photo's chooser is drawn inside the profiles overlay's popup.
  const bool popup_open = !for_photo_ && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const char* log_part = for_photo_ ? "profiles" : folders_only_ ? "DLC page" : "setup";
  if (!popup_open) MoveSelection(picked, page_rows);
  // Logs a row when the selection changes, not on every frame.
  if (rows_[selected_] != row_logged_) {
    LogLine("%s: chooser on %s", log_part, rows_[selected_].c_str());
    row_logged_ = rows_[selected_];
  }
  // The selected row stays in view.
  const float selected_top = static_cast<float>(selected_) * row_height;
  // With 20 rows of 40 points in a list of 300, selecting the last one scrolls to 760 + 40 - 300 +
  // 12 = 512, the same end the wheel is clamped to below.
  if (selected_top < scroll_) scroll_ = selected_top;
  if (selected_top + row_height > scroll_ + list.GetHeight() - Scaled(12))
    scroll_ = selected_top + row_height - list.GetHeight() + Scaled(12);
  if (ImGui::IsMouseHoveringRect(list.Min, list.Max) && ImGui::GetIO().MouseWheel != 0.0f) {
    const float most =
        std::max(0.0f, static_cast<float>(count) * row_height - list.GetHeight() + Scaled(12));
    scroll_ = std::clamp(scroll_ - ImGui::GetIO().MouseWheel * row_height * 3, 0.0f, most);
  }
  DrawRows(shell, list, popup_open, picked);

  // Keeps the buttons out of ImGui's own navigation, so that Enter or A is not taken by a button
  // as well as by the selected row.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  bool cancel = PromptButton("##chooser_cancel", ImVec2(x, buttons_y), kDanger, texts[260]).pressed;
  // Choosing a folder: the one shown, by its button or X (F on the keyboard).
  bool take_folder = false;
  if (folders_only_) {
    const float take_x = x + width - PromptButtonWidth(kTakeStyle, texts[418]);
    take_folder =
        PromptButton("##chooser_take", ImVec2(take_x, buttons_y), kTakeStyle, texts[418]).pressed;
    if (!popup_open && PromptPressed(kPromptActionX)) take_folder = true;
  }
  ImGui::PopItemFlag();
  if (!popup_open && PromptPressed(kPromptBack)) cancel = true;
  // A row picked in the same frame goes before the folder button, and either goes before a cancel.
  if (take_folder && !picked) {
    Hand(folder_, log_part);
    open_ = false;
    folders_only_ = false;
    shell.RequestRedraw();
    return Outcome::kFolderChosen;
  }
  if (picked) {
    Outcome outcome = Outcome::kOpen;
    if (*picked == "../") {
      // At the root, parent_path gives the root again, so the same folder is just listed anew.
      folder_ = folder_.parent_path();
      rows_.clear();
      scroll_ = 0;
      // Must go with every clearing of rows_, or selected_ would keep its index from the folder
      // just left.
      focus_pending_ = true;
    } else if (picked->back() == '/') {
      // The row's closing "/" is cut off first; with it, folder_ would end in a separator and
      // parent_path would only strip that instead of going up.
      folder_ /= Utf8Path(std::string_view(*picked).substr(0, picked->size() - 1));
      rows_.clear();
      scroll_ = 0;
      focus_pending_ = true;
    } else {
      Hand(folder_ / Utf8Path(*picked), log_part);
      open_ = false;
      outcome = Outcome::kFileChosen;
    }
    shell.RequestRedraw();
    return outcome;
  }
  if (cancel) {
    LogLine("%s: the choice was cancelled", log_part);
    open_ = false;
    folders_only_ = false;
    shell.RequestRedraw();
    return Outcome::kCancelled;
  }
  return Outcome::kOpen;
}

}  // namespace launcher
