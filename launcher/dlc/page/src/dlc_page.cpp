// The DLC page: the folder panel (the DLC folder's card, the notice about
// installed copies, choose and open), the list panel with its groups, and
// the removal dialog; and the three background tasks that feed it (the scan
// of the DLC folder, the listing of the installed packages and the removal
// of extracted copies), polled every frame without waiting.
//
// [SECTION] Tasks and polling
// [SECTION] Folder panel
// [SECTION] List panel
// [SECTION] Removal dialog
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "launcher/dlc/page/dlc_page.h"
#include "launcher/dlc/page/dlc_pictures.h"

#include "launcher/game_files/disc_image.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "platform/text_encoding.h"
#include "profile_store/profile_store.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// These colours are packed with alpha in the top byte, then blue, green and red in the lowest, so
// kRed 0xff6b7bf0 is opaque with red 0xf0, green 0x7b and blue 0x6b. The hex literals passed to
// FillRect and StrokeRect below use the same order.
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kRed = 0xff6b7bf0;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kOrange = 0xfff2a66a;
constexpr uint32_t kDarkInk = 0xff000a2a;

// True once the task's result can be taken. The zero timeout keeps the frame from waiting, and
// valid() has to come first because wait_for on an empty future is undefined. A call to get()
// empties the future, so a result is handled in one frame and not again in the next.
template <typename T>
bool Finished(const std::future<T>& task) {
  return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The values go through C varargs, so a std::string has to be passed as c_str() and the argument
// types have to match the placeholders, including those of a translated text. The result holds at
// most 1,023 bytes.
std::string Format(const char* format, auto... values) {
  char text[1024];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// As formatted into a buffer of that many bytes: cut at a character.
std::string Cut(std::string text, size_t bytes) {
  // The limit counts the terminating zero as a char buffer would: with 256, a text of 255 bytes
  // stays whole and one of 256 bytes is shortened to at most 255.
  if (text.size() >= bytes) text = std::string(platform::TruncateUtf8(text, bytes - 1));
  return text;
}

// Seconds on a clock that does not jump when the system time is set. Its zero point is
// unspecified, so the value serves for animation and not as a time of day.
double UiClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A point as the log gives it for the tests that click: whole pixels.
std::string At(ImVec2 point) {
  return Format("@%d,%d", static_cast<int>(point.x), static_cast<int>(point.y));
}

}  // namespace

// [SECTION] Tasks and polling

void DlcPage::ChooseFolder(PageShell& shell) {
  const LauncherTexts& texts = shell.texts();
  // One chooser at a time. Besides asking the player twice, a second std::async assigned to
  // desktop_chooser_ would block the frame until the first one had answered, because such a future
  // waits for its task when it is replaced.
  if (desktop_chooser_.valid() || shell.file_chooser_open()) return;
  if (!shell.desktop_chooser_missing()) {
    // The desktop's chooser first; the answer is taken by the poll.
    platform::ChooserRequest request;
    request.title = texts[308];
    request.folder = true;
    if (library_) request.start_in = library_->folder;
    std::shared_ptr<std::atomic<bool>> stop = shell.chooser_stop_flag();
    // The thread gets its own copy of the request and a share of the stop flag, so it touches
    // neither the page nor the shell, and the flag stays alive for as long as the thread may look
    // at it.
    desktop_chooser_ = std::async(std::launch::async, [request, stop] {
      return platform::ChooseWithDesktop(request, stop.get());
    });
    LogLine("DLC page: asking the desktop's chooser for a folder");
    return;
  }
  OpenOwnFolderChooser(shell);
}

void DlcPage::OpenOwnFolderChooser(PageShell& shell) {
  // Desktops without a folder chooser of their own get the launcher's: it
  // starts in the DLC folder when there is one, else in the player's home.
  fs::path start = library_ ? library_->folder : fs::path();
  // With an error code, a folder that is gone or unreadable counts as no directory and leads to
  // the home folder; the overload without one could throw.
  std::error_code error;
  if (start.empty() || !fs::is_directory(start, error)) {
    const char* home = std::getenv("HOME");
    start = home != nullptr ? fs::path(home) : shell.program_folder();
  }
  // The answer comes back through folder_dialog_, which Poll empties in a later frame and hands to
  // SetFolder, so both choosers end on the same path.
  shell.OpenFileChooser(ChooserKind::kFolder, start, folder_dialog_);
  LogLine("DLC page: choosing a folder in %s", PathToUtf8(start).c_str());
  shell.RequestRedraw();
}

void DlcPage::SetFolder(PageShell& shell, const std::string& path_utf8) {
  // The path ends at its first zero byte. Without one, find gives npos, the largest size_t, and
  // min picks the whole length.
  fs::path folder(std::string(path_utf8.data(), std::min(path_utf8.size(), path_utf8.find('\0'))));
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // A file stands for the folder it lies in: /games/dlc/a.bin becomes /games/dlc. A path that does
  // not exist or whose status cannot be read is kept as given.
  if (!error && fs::exists(status) && !fs::is_directory(status)) folder = folder.parent_path();
  // The folder is written before the scan starts, because the scan is handed the program folder
  // alone and StartScan reads the chosen folder back for the card. In the other order the old
  // folder would be searched.
  SetDlcLibraryFolder(shell.program_folder(), folder);
  StartScan(shell);
}

void DlcPage::StartScan(PageShell& shell) {
  // One scan runs at a time. The running one may have begun with the old folder or old files, so
  // its result cannot answer this request. The flag makes Poll start another when it ends; three
  // requests during one scan still lead to a single further scan.
  if (scan_.valid()) {
    rescan_pending_ = true;
    return;
  }
  const fs::path root = shell.program_folder();
  // Kept for the card's second line: until Poll takes the result, library_ is empty or still names
  // the folder of the scan before.
  scanning_folder_ = DlcLibraryFolder(root);
  ++scans_started_;
  scan_ = std::async(std::launch::async, [root] { return ScanDlcLibrary(root); });
  shell.RequestRedraw();
}

void DlcPage::StartInstalledListing(PageShell& shell) {
  // Marks the first start as done for both Poll and Draw, whichever runs first. A caller that asks
  // for a listing before the first frame therefore has to ask for the first scan as well, since
  // neither of them will start it then.
  tasks_started_ = true;
  // The same rule as for scans: a request during a running listing is remembered as one flag, and
  // Poll starts a fresh listing once the running one has been taken.
  if (installed_task_.valid()) {
    installed_relist_pending_ = true;
    return;
  }
  const fs::path root = shell.program_folder();
  ++listings_started_;
  installed_task_ = std::async(std::launch::async, [root] { return ListInstalledDlc(root); });
  shell.RequestRedraw();
}

void DlcPage::Poll(PageShell& shell) {
  const LauncherTexts& texts = shell.texts();
  if (!tasks_started_) {
    StartInstalledListing(shell);
    StartScan(shell);
  }
  std::optional<std::string> chosen;
  {
    // The chooser's answer is taken out under its lock, and the lock is released before SetFolder,
    // which touches the disk and may start a scan.
    std::lock_guard<std::mutex> hold(folder_dialog_->lock);
    chosen = std::move(folder_dialog_->path);
    // A moved-from optional still holds a value, so without the reset the next frame would find a
    // chosen path again, with unspecified content, and set it as the folder.
    folder_dialog_->path.reset();
  }
  // Done ahead of the finished scan below. When both fall in one frame, SetFolder sees scan_ still
  // valid and sets rescan_pending_; the block below then stores the old result and at once starts
  // the scan of the new folder.
  if (chosen) SetFolder(shell, *chosen);
  if (Finished(desktop_chooser_)) {
    const platform::ChooserAnswer answer = desktop_chooser_.get();
    switch (answer.outcome) {
      case platform::ChooserOutcome::kChosen:
        LogLine("DLC page: the desktop's chooser chose %s", PathToUtf8(answer.path).c_str());
        SetFolder(shell, PathToUtf8(answer.path));
        break;
      case platform::ChooserOutcome::kCancelled:
        LogLine("DLC page: the desktop's chooser was cancelled");
        break;
      case platform::ChooserOutcome::kNoChooser:
        LogLine("DLC page: no desktop chooser (%s); the launcher's own", answer.problem.c_str());
        // Remembered in the shell, so later presses of the choose button go straight to the
        // launcher's own chooser instead of asking the desktop again.
        shell.set_desktop_chooser_missing();
        OpenOwnFolderChooser(shell);
        break;
    }
    shell.RequestRedraw();
  }
  if (Finished(scan_)) {
    // The one place where library_ is replaced, and it runs on the page's thread before the list
    // is built, so rows pointing into the library stay valid for the frame they are drawn in.
    library_ = scan_.get();
    LogLine("DLC folder: %s, %d packages, %d for this game", PathToUtf8(library_->folder).c_str(),
            static_cast<int>(library_->packages.size()),
            static_cast<int>(library_->ForThisGameCount()));
    shell.RequestRedraw();
    if (rescan_pending_) {
      // The flag is cleared and scan_ is already empty after get(), so StartScan launches a task
      // here rather than setting the flag again.
      rescan_pending_ = false;
      StartScan(shell);
    }
  }
  if (Finished(installed_task_)) {
    InstalledDlcListing listing = installed_task_.get();
    if (listing.ok) {
      installed_ = std::move(listing.packages);
    } else {
      // What was listed before stays on the page.
      LogLine("DLC: the installed packages could not be listed: %s", listing.error.c_str());
      // When even the first listing fails, the page goes on with an empty list instead of none.
      // Later failures keep the packages listed last.
      if (!installed_) installed_.emplace();
    }
    shell.RequestRedraw();
    if (installed_relist_pending_) {
      installed_relist_pending_ = false;
      StartInstalledListing(shell);
    }
  }
  if (Finished(free_task_)) {
    const FreedDlc freed = free_task_.get();
    // Kept as a finished sentence because the figures come once with the task's result.
    // FolderNotice shows it while there is no removal running and no offer to make; FreeDialog
    // clears it when the next removal begins.
    free_message_ = Cut(Format(texts[434], static_cast<int>(freed.count),
                               FormatDlcSize(freed.bytes, texts[kDecimalSeparatorText]).c_str()),
                        256);
    LogLine("DLC: %d extracted copies deleted, %llu bytes", static_cast<int>(freed.count),
            static_cast<unsigned long long>(freed.bytes));
    // Both sides are stale after a removal: the installed list may hold deleted folders, and
    // library_ still counts the copies. Starting the scan in this step also hides the remove
    // button until the new count is known.
    StartInstalledListing(shell);
    StartScan(shell);
  }
  // Frames go on while something is pending, so its answer is taken soon.
  if (scan_.valid() || installed_task_.valid() || free_task_.valid() || desktop_chooser_.valid()) {
    shell.RequestRedraw();
  }
}

// [SECTION] Folder panel

// The folder card's mark: a turning arc while a scan is pending, else the
// icon, 30 points square.
namespace {

void DrawDlcStatusIcon(bool pending, Icon icon, uint32_t colour, ImVec2 position) {
  if (pending) {
    // The seconds are wrapped at 1,000 while still a double. A float near 1,000,000 moves in steps
    // of 1/16 second and the arc would visibly jerk; below 1,000 the steps are under 0.0001
    // second.
    const float t = static_cast<float>(std::fmod(UiClockSeconds(), 1000.0));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The arc spans 4.7 radians, about three quarters of a circle, and its start advances by 5
    // radians a second, so one turn takes about 1.26 seconds. Draw asks for a redraw while the
    // scan is pending, which keeps it moving.
    draw->PathArcTo(ImVec2(position.x + Scaled(15), position.y + Scaled(15)), Scaled(11), 5 * t,
                    5 * t + 4.7f, 32);
    draw->PathStroke(colour::kAccent, 0, Scaled(2.4f));
    return;
  }
  DrawIcon(icon, position, 30, colour, icon == Icon::kCheck ? 2.6f : 1.6f, false);
}

}  // namespace

namespace {

// The page's layout, in points: the margin round the panels, the title's
// top and height and the gap under the subtitle, the folder panel's width
// and padding, the gap between the panels, and the height of the folder
// panel's badge and buttons.
struct PageLayout {
  float margin = 40;
  float title_top = 24;
  float title_height = 40;
  float title_gap = 8;
  float subtitle_gap = 18;
  float bottom_margin = 20;
  float folder_panel = 520;
  float padding = 24;
  float panel_gap = 20;
  float badge = 52;
  // Has to agree with the height of 52 in kChooseStyle and with the half height of 26 used for the
  // click point in the log, since the card, the notice and both buttons are placed from it.
  float buttons = 52;
};
constexpr PageLayout kLayout;

}  // namespace

// What one frame of the folder panel draws from, and what it shows, for
// the log.
struct DlcPage::Folder {
  bool scan_pending = false;
  bool free_pending = false;
  fs::path folder;
  bool has_folder = false;
  // These are pixels, already passed through Scaled, unlike the points in PageLayout. Draw fills
  // them before it calls the panel's parts.
  float top = 0, bottom = 0, inner = 0, width = 0;
  float description_bottom = 0;
  // The notice about the extracted copies, and the removal it offers.
  std::string notice;
  bool notice_warns = false;
  uint32_t notice_colour = 0;
  bool remove_button = false;
  // Measured by FolderNotice before the card is laid out, because a large card gives up height for
  // the notice, and used again by NoticeBox so that measuring and drawing agree.
  float remove_width = 0, notice_text_width = 0, notice_text_height = 0, notice_height = 0;
  // Set by FolderCard, as the notice hangs 16 points under the card whatever the card's form.
  ImRect notice_box;
  std::string shown;
};

// The folder card's look and its two lines.
struct DlcPage::CardState {
  // A fixed word for the log, not a translated text; the two lines below are what the player
  // reads.
  const char* name;
  uint32_t fill, outline, mark_colour, line2_colour;
  Icon icon;
  std::string line1, line2;
};

namespace {

// The height of 40 is repeated in FolderNotice, which keeps the notice at least that tall inside
// its padding, and as its half, 20, where NoticeBox centres the button.
const PromptButtonStyle kRemoveStyle{
    kPromptButtonRedOutline, 0, {kSourceSansSemiBold, 14, 0}, 40, 16, 10, 24, 10};
const PromptButtonStyle kChooseStyle{
    kPromptButtonAccent, 'A', {kOswaldBold, 18, 0.05f}, 52, 22, 10, 24, 10};
const TextStyle kNoticeStyle{kSourceSansRegular, 14, 0};
const TextStyle kLine1Style{kSourceSansBold, 15, 0};
const TextStyle kLine2Style{kSourceSansRegular, 13, 0};

}  // namespace

void DlcPage::Draw(PageShell& shell, const ImRect& rect) {
  const LauncherTexts& texts = shell.texts();
  // Draw can come before the first Poll; the shared flag keeps the first listing and scan from
  // being started twice.
  if (!tasks_started_) {
    StartInstalledListing(shell);
    StartScan(shell);
  }
  // The kind is checked because the shell's chooser may be open for something other than a folder,
  // and then the page is drawn as usual. Returning early leaves out the whole page, its log line
  // and the removal dialog included.
  if (shell.file_chooser_open() && shell.file_chooser_kind() == ChooserKind::kFolder) {
    // The chooser stands over the page in a card of its own.
    const float width = std::min(rect.GetWidth() - Scaled(80), Scaled(720));
    const ImRect card(rect.Min.x + (rect.GetWidth() - width) / 2, rect.Min.y + Scaled(24),
                      rect.Min.x + (rect.GetWidth() + width) / 2, rect.Max.y - Scaled(20));
    FillRect(card, 0xf5151212, 16);
    StrokeRect(card, 0x1affffff, 16, 1);
    shell.DrawFileChooser(card);
    return;
  }
  Folder f;
  f.scan_pending = scan_.valid();
  if (f.scan_pending) shell.RequestRedraw();  // the spinner turns
  f.free_pending = free_task_.valid();
  // A folder is taken from library_ alone, so has_folder being true means library_ is set.
  // FolderCardState and FolderButtons rely on this when they read library_ without testing it.
  f.folder = library_ && !library_->folder.empty() ? library_->folder : fs::path();
  f.has_folder = !f.folder.empty();

  const float x0 = rect.Min.x, y0 = rect.Min.y, x1 = rect.Max.x, y1 = rect.Max.y;
  const TextStyle title_style{kOswaldBold, 40, 0};
  DrawText(title_style, ImVec2(x0 + Scaled(kLayout.margin), y0 + Scaled(kLayout.title_top)),
           colour::kTextPrimary, ToUpper(texts[304]), Scaled(kLayout.title_height));
  const TextStyle subtitle_style{kSourceSansRegular, 15, 0};
  const float subtitle_y =
      y0 + Scaled(kLayout.title_top + kLayout.title_height + kLayout.title_gap);
  DrawText(subtitle_style, ImVec2(x0 + Scaled(kLayout.margin), subtitle_y), kBody, texts[305]);
  f.top = subtitle_y + LineHeight(subtitle_style) + Scaled(kLayout.subtitle_gap);
  f.bottom = y1 - Scaled(kLayout.bottom_margin);
  const ImRect folder_panel(x0 + Scaled(kLayout.margin), f.top,
                            x0 + Scaled(kLayout.margin + kLayout.folder_panel), f.bottom);
  const ImRect list_panel(folder_panel.Max.x + Scaled(kLayout.panel_gap), f.top,
                          x1 - Scaled(kLayout.margin), f.bottom);
  FillRect(folder_panel, 0xed151212, 14);
  StrokeRect(folder_panel, 0x1affffff, 14, 1);
  FillRect(list_panel, 0xed151212, 14);
  StrokeRect(list_panel, 0x14ffffff, 14, 1);
  f.inner = folder_panel.Min.x + Scaled(kLayout.padding);
  f.width = Scaled(kLayout.folder_panel - 2 * kLayout.padding);

  // The order matters. The heading yields the card's top, the notice is measured before the card
  // because its height limits a large card, and the card then places the box that NoticeBox draws.
  // The parts also append to f.shown in this order, and the log line depends on it.
  const float card_top = FolderHeading(shell, f);
  FolderNotice(shell, f);
  FolderCard(shell, f, card_top);
  NoticeBox(shell, f);
  FolderButtons(shell, f);
  f.shown += List(shell, list_panel, f.scan_pending);
  // The page is drawn again and again, so its description is logged when it differs from the last
  // one; a spinner turning over unchanged text adds nothing.
  if (f.shown != shown_logged_) {
    LogLine("DLC page: %s", f.shown.c_str());
    shown_logged_ = f.shown;
  }
  // Drawn last, after NoticeBox may have set the flag, so the dialog opens in the same frame as
  // the press on the remove button.
  if (free_requested_) FreeDialog(shell);
}

// The badge, heading and description; returns where the card begins.
float DlcPage::FolderHeading(PageShell& shell, const Folder& f) {
  const LauncherTexts& texts = shell.texts();
  const float inner = f.inner;
  const ImRect badge(inner, f.top + Scaled(kLayout.padding), inner + Scaled(kLayout.badge),
                     f.top + Scaled(kLayout.padding + kLayout.badge));
  FillRect(badge, 0xff111b30, 12);
  DrawIcon(Icon::kPackage, ImVec2(badge.Min.x + Scaled(13), badge.Min.y + Scaled(13)), 26,
           colour::kAccent, 1.8f, false);
  DrawText({kOswaldBold, 24, 0}, ImVec2(badge.Max.x + Scaled(14), badge.Min.y),
           colour::kTextPrimary, ToUpper(texts[306]), badge.GetHeight());
  const float description_y = badge.Max.y + Scaled(16);
  // The description wraps to a number of lines that depends on the language, so the card's top
  // follows from the height just drawn rather than from a fixed offset.
  const float description_height = DrawWrappedText(
      {kSourceSansRegular, 15, 0}, ImVec2(inner, description_y), f.width, 1.55f, kBody, texts[307]);
  return description_y + description_height + Scaled(16);
}

// The notice and whether it offers the removal.
void DlcPage::FolderNotice(PageShell& shell, Folder& f) {
  const LauncherTexts& texts = shell.texts();
  const int64_t copies = library_ ? library_->CopyCount() : 0;
  // A running removal comes first, then the offer to remove copies, then the result of the last
  // removal. After a removal the scan is pending, so its result is shown; if the scan still finds
  // copies, the offer takes its place. A single copy has a text of its own that takes the size but
  // no number.
  if (f.free_pending) {
    f.notice = texts[433];
  } else if (library_ && copies > 0 && !f.scan_pending) {
    const std::string size = FormatDlcSize(library_->CopyBytes(), texts[kDecimalSeparatorText]);
    f.notice = copies == 1 ? Format(texts[427], size.c_str())
                           : Format(texts[428], static_cast<int>(copies), size.c_str());
    f.notice = Cut(f.notice, 256);
  } else if (!free_message_.empty()) {
    f.notice = free_message_;
  }
  f.notice_warns = copies > 0 || f.free_pending;
  f.notice_colour = f.notice_warns ? kOrange : kGreen;
  // These are the conditions under which the offer above is chosen, so the button comes with that
  // text and not with the progress or the result. During a scan the count may be out of date and
  // nothing is offered.
  f.remove_button = copies > 0 && !f.free_pending && !f.scan_pending;
  f.remove_width = f.remove_button ? PromptButtonWidth(kRemoveStyle, texts[429]) : 0;
  // The panel's inner width is 520 - 2 x 24 = 472 points. Taking off 14 before the icon, 28 for
  // the icon and its gap, and 14 at the right leaves 416, less the button and a gap of 12 when
  // there is one.
  f.notice_text_width =
      f.width - Scaled(14 + 28 + 14) - (f.remove_button ? f.remove_width + Scaled(12) : 0);
  // The false at the end measures the wrapped text without drawing it; NoticeBox draws it later
  // with the same style, width and line spacing, which have to stay equal in both calls.
  f.notice_text_height = f.notice.empty()
                             ? 0
                             : DrawWrappedText(kNoticeStyle, ImVec2(), f.notice_text_width, 1.45f,
                                               kBody, f.notice, false);
  // 12 points above and below the taller of text and button, so a one-line notice with the button
  // is 64 points high.
  f.notice_height =
      Scaled(24) + std::max(f.notice_text_height, f.remove_button ? Scaled(40) : 0.0f);
}

DlcPage::CardState DlcPage::FolderCardState(PageShell& shell, const Folder& f) const {
  const LauncherTexts& texts = shell.texts();
  const std::string folder_text = PathToUtf8(f.folder);
  // Tested first, since during the first scan library_ is still empty and during later ones it
  // describes the previous result.
  if (f.scan_pending) {
    // The folder being searched, which after a change is not yet the
    // library's.
    const fs::path named = scanning_folder_;
    return {"searching",
            WithAlpha(colour::kAccent, 0.08f),
            WithAlpha(colour::kAccent, 0.6f),
            colour::kAccent,
            kMuted,
            Icon::kNone,
            texts[412],
            PathToUtf8(named)};
  }
  // Has to stay ahead of the cases below: it also catches an empty library_, which they read
  // without a test.
  if (!f.has_folder) {
    return {"no folder", 0x08ffffff,    0x33ffffff, kMuted,
            kMuted,      Icon::kUpload, texts[410], texts[411]};
  }
  if (!library_->folder_found) {
    return {"not available",
            WithAlpha(kRed, 0.08f),
            WithAlpha(kRed, 0.6f),
            kRed,
            kRed,
            Icon::kAlert,
            folder_text,
            texts[423]};
  }
  if (library_->packages.empty()) {
    return {"empty", 0x08ffffff, 0x33ffffff, kMuted, kMuted, Icon::kAlert, folder_text, texts[413]};
  }
  return {"found",
          WithAlpha(kGreen, 0.08f),
          WithAlpha(kGreen, 0.6f),
          kGreen,
          kMuted,
          Icon::kCheck,
          folder_text,
          Cut(Format(texts[422], static_cast<int>(library_->packages.size()),
                     static_cast<int>(library_->ForThisGameCount())),
              128)};
}

// The card: its state, then its form, large while no folder is chosen.
void DlcPage::FolderCard(PageShell& shell, Folder& f, float card_top) {
  const CardState state = FolderCardState(shell, f);
  const float inner = f.inner, width = f.width;
  const float buttons_top = f.bottom - Scaled(kLayout.padding + kLayout.buttons);
  // A first scan without a folder still gets the compact card, so the large one means that nothing
  // is chosen and nothing is being searched.
  const bool large = !f.has_folder && !f.scan_pending;
  ImRect card;
  if (large) {
    // The large card fills the room down to 16 points above the buttons, or above the notice. With
    // a notice 64 points high the card ends 96 points above the buttons: 16, the notice, and 16
    // again.
    const float notice_top = buttons_top - Scaled(16) - f.notice_height;
    card = ImRect(inner, card_top, inner + width,
                  (f.notice.empty() ? buttons_top : notice_top) - Scaled(16));
  } else {
    // The compact card is as tall as the icon or the two lines with 4 points between them,
    // whichever is more, plus 18 above and below, so at least 66 points.
    const float lines =
        std::max(Scaled(30), LineHeight(kLine1Style) + Scaled(4) + LineHeight(kLine2Style));
    card = ImRect(inner, card_top, inner + width, card_top + Scaled(18) + lines + Scaled(18));
  }
  f.notice_box = ImRect(inner, card.Max.y + Scaled(16), inner + width,
                        card.Max.y + Scaled(16) + f.notice_height);
  FillRect(card, state.fill, 12);
  DashedRoundRect(card, state.outline, 12, 6, 4);
  StrokeRect(ImRect(card.Min.x + Scaled(1), card.Min.y + Scaled(1), card.Max.x - Scaled(1),
                    card.Max.y - Scaled(1)),
             state.outline, 11, 1);
  if (large) {
    const float line_width = card.GetWidth() - Scaled(32);
    // The lines are shortened before they are measured, so what is centred is the width really
    // drawn. The log below gets the unshortened lines.
    const std::string l1 = Ellipsize(kLine1Style, state.line1, line_width);
    const std::string l2 = Ellipsize(kLine2Style, state.line2, line_width);
    const float stack =
        Scaled(30 + 10) + LineHeight(kLine1Style) + Scaled(10) + LineHeight(kLine2Style);
    float y = card.Min.y + (card.GetHeight() - stack) / 2;
    DrawDlcStatusIcon(f.scan_pending, state.icon, state.mark_colour,
                      ImVec2(card.GetCenter().x - Scaled(15), y));
    y += Scaled(30 + 10);
    DrawText(kLine1Style, ImVec2(card.GetCenter().x - MeasureText(kLine1Style, l1).x / 2, y),
             colour::kTextPrimary, l1);
    y += LineHeight(kLine1Style) + Scaled(10);
    DrawText(kLine2Style, ImVec2(card.GetCenter().x - MeasureText(kLine2Style, l2).x / 2, y),
             state.line2_colour, l2);
  } else {
    const ImVec2 mark(card.Min.x + Scaled(18), card.GetCenter().y - Scaled(15));
    DrawDlcStatusIcon(f.scan_pending, state.icon, state.mark_colour, mark);
    const float text_x = mark.x + Scaled(30 + 16);
    const float room = card.Max.x - Scaled(18) - text_x;
    const float pair = LineHeight(kLine1Style) + Scaled(4) + LineHeight(kLine2Style);
    const float y = card.GetCenter().y - pair / 2;
    DrawText(kLine1Style, ImVec2(text_x, y), colour::kTextPrimary,
             Ellipsize(kLine1Style, state.line1, room));
    DrawText(kLine2Style, ImVec2(text_x, y + LineHeight(kLine1Style) + Scaled(4)),
             state.line2_colour, Ellipsize(kLine2Style, state.line2, room));
  }
  f.shown += Format("card %s (%s): %s | %s", state.name, large ? "large" : "compact",
                    state.line1.c_str(), state.line2.c_str());
}

void DlcPage::NoticeBox(PageShell& shell, Folder& f) {
  if (f.notice.empty()) return;
  const ImRect& box = f.notice_box;
  FillRect(box, WithAlpha(f.notice_colour, 0.10f), 10);
  DrawIcon(f.notice_warns ? Icon::kInfo : Icon::kCheck,
           ImVec2(box.Min.x + Scaled(14), box.GetCenter().y - Scaled(9)), 18, f.notice_colour, 2.0f,
           false);
  DrawWrappedText(kNoticeStyle,
                  ImVec2(box.Min.x + Scaled(14 + 28), box.GetCenter().y - f.notice_text_height / 2),
                  f.notice_text_width, 1.45f, kBody, f.notice);
  f.shown += "; notice: " + f.notice;
  if (f.remove_button) {
    const ImVec2 at(box.Max.x - Scaled(12) - f.remove_width, box.GetCenter().y - Scaled(20));
    // The press merely asks for the dialog. Nothing is deleted until FreeDialog is confirmed, and
    // the request stays set until the dialog is answered.
    if (PromptButton("##dlc_remove_copies", at, kRemoveStyle, shell.texts()[429]).pressed)
      free_requested_ = true;
    f.shown += " [remove copies " + At(ImVec2(at.x + f.remove_width / 2, at.y + Scaled(20))) + "]";
  }
}

// Choose and open; the pad's A chooses a folder when nothing else has the
// focus.
void DlcPage::FolderButtons(PageShell& shell, Folder& f) {
  const LauncherTexts& texts = shell.texts();
  const float buttons_top = f.bottom - Scaled(kLayout.padding + kLayout.buttons);
  const std::string choose_label = ToUpper(texts[f.has_folder ? 424 : 308]);
  const ImVec2 choose_at(f.inner, buttons_top);
  const ImGuiID choose_id = ImGui::GetID("##dlc_choose");
  const HitFlags choose =
      PromptButton("##dlc_choose", choose_at, kChooseStyle, choose_label, !f.scan_pending);
  shell.SetPageFocusItem(choose_id);
  const float choose_width = PromptButtonWidth(kChooseStyle, choose_label);
  if (choose.pressed) ChooseFolder(shell);

  const TextStyle open_style{kSourceSansBold, 15, 0};
  // Padding of 18, the label, a gap of 8, the arrow's 16 and padding of 18 again. The arrow below
  // is placed from the right edge with the same 18 + 16.
  const float open_width = Scaled(18) + MeasureText(open_style, texts[309]).x + Scaled(8 + 16 + 18);
  const ImRect open_rect(choose_at.x + choose_width + Scaled(12), buttons_top,
                         choose_at.x + choose_width + Scaled(12) + open_width,
                         buttons_top + Scaled(kLayout.buttons));
  const HitFlags open = HitTargetById("##dlc_open", open_rect, true);
  FillRect(open_rect, open.hovered ? Brighten(0xb30d0a0a) : 0xb30d0a0a, 10);
  StrokeRect(open_rect, colour::kDarkButtonOutline, 10, 1);
  DrawText(open_style, ImVec2(open_rect.Min.x + Scaled(18), open_rect.Min.y), colour::kTextPrimary,
           texts[309], open_rect.GetHeight());
  DrawIcon(Icon::kArrowRight,
           ImVec2(open_rect.Max.x - Scaled(18 + 16), open_rect.GetCenter().y - Scaled(8)), 16,
           colour::kTextPrimary, 2.2f, false);
  if (open.nav_focused) DrawFocusRing(open_rect, 10);
  if (open.pressed) {
    // Without a usable DLC folder the button opens the game's content folder instead. It is
    // created first, as it may not exist yet, and a failure to create it does not stop the attempt
    // to open it.
    if (f.has_folder && library_->folder_found) {
      shell.OpenPath(f.folder);
    } else {
      const fs::path content = TitleContentFolder(shell.program_folder());
      std::error_code ignored;
      fs::create_directories(content, ignored);
      shell.OpenPath(content);
    }
  }
  f.shown += Format("; choose%s %s; open %s", f.scan_pending ? " (disabled)" : "",
                    At(ImVec2(choose_at.x + choose_width / 2, buttons_top + Scaled(26))).c_str(),
                    At(open_rect.GetCenter()).c_str());

  ImGuiContext& g = *GImGui;
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // When one of the two buttons has the focus, the press belongs to that button, and acting here
  // too would answer it twice. free_requested_ is tested besides the popup because the dialog is
  // opened later in Draw, so in the frame of the request no popup is open yet.
  if (!choose.nav_focused && !open.nav_focused && !f.scan_pending && !popup_open && g.NavId == 0 &&
      !free_requested_ && PadButtonPressed(PadButton::kFaceDown)) {
    ChooseFolder(shell);
  }
}

// [SECTION] List panel

// What the player did in the list in one frame, applied once it is drawn.
struct DlcPage::ListChanges {
  // Both pointers lead into the groups that List builds for one frame, so they have to be used
  // before List returns. The changes wait until the drawing is over because applying them alters
  // the packages the rows are drawn from.
  const DlcRow* switched_row = nullptr;
  bool switched_state = false;
  const DlcGroup* switched_group = nullptr;
  bool group_state = false;
  // The folder name rather than a row, since the same name is compared with remove_confirm_, which
  // outlives the frame.
  std::optional<std::string> remove_pressed;
  size_t rows_logged = 0;
};

namespace {

// The log names the first rows; a large open group would fill it.
constexpr size_t kRowsLogged = 40;

// A group's row and a package's: heights and gaps in points.
constexpr float kGroupRowHeight = 56;
constexpr float kRowGap = 8;
constexpr float kPackageIndent = 24;
constexpr float kTileSide = 44;
// A package's row without notes is 12 + 44 + 12 = 68 points high; notes add to that.
constexpr float kPackagePadding = 12;

}  // namespace

std::string DlcPage::List(PageShell& shell, const ImRect& panel, bool scan_pending) {
  const LauncherTexts& texts = shell.texts();
  const bool listing_pending = installed_task_.valid();
  // The groups are rebuilt for the frame from whatever has arrived. Either source may still be
  // missing, so the list can show installed packages while the first scan runs, and the other way
  // round.
  std::vector<DlcGroup> groups = BuildDlcGroups(library_ ? &*library_ : nullptr,
                                                installed_ ? &*installed_ : nullptr, texts[436]);
  size_t total = 0;
  for (const DlcGroup& group : groups)
    total += group.rows.size();
  std::string shown;
  const float list_top = ListHeading(shell, panel, total, shown);
  const float inner = panel.Min.x + Scaled(24);
  const ImRect area(inner, list_top, inner + panel.GetWidth() - Scaled(48),
                    panel.Max.y - Scaled(24));

  if (groups.empty()) {
    const TextStyle first{kSourceSansBold, 16, 0};
    const TextStyle second{kSourceSansRegular, 14, 0};
    // The text for an empty list waits until both tasks are done; before that an empty list just
    // means that nothing has arrived, and an ellipsis stands in its place.
    if (scan_pending || listing_pending) {
      const std::string dots = "\xe2\x80\xa6";
      DrawText(first, ImVec2(area.GetCenter().x - MeasureText(first, dots).x / 2, area.Min.y),
               kBody, dots, area.GetHeight());
      shown += ": " + dots;
    } else {
      const float pair = LineHeight(first) + Scaled(6) + LineHeight(second);
      const float y = area.GetCenter().y - pair / 2;
      DrawText(first, ImVec2(area.GetCenter().x - MeasureText(first, texts[416]).x / 2, y), kBody,
               texts[416]);
      DrawText(second,
               ImVec2(area.GetCenter().x - MeasureText(second, texts[417]).x / 2,
                      y + LineHeight(first) + Scaled(6)),
               kMuted, texts[417]);
      shown += Format(": %s | %s", texts[416], texts[417]);
    }
    return shown;
  }

  ListChanges changes;
  BeginScrollArea("##dlc_installed", area);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The rows end 12 points earlier while the scrollbar shows, so that it does not cover their
  // switches.
  const float scrollbar = window->ScrollbarY ? Scaled(12) : 0.0f;
  const float start_y = ImGui::GetCursorScreenPos().y;
  float y = start_y;
  for (const DlcGroup& group : groups)
    GroupRow(shell, group, area.Min.x, area.Max.x - scrollbar, y, total, scan_pending, changes,
             shown);
  // The rows are placed by screen position, from which ImGui does not learn the list's height. The
  // cursor goes back to the start and an empty item of the full height is laid there, which gives
  // the scroll area its range.
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x, start_y));
  ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, y - start_y)));
  EndScrollArea();
  // Called while groups is still alive, as the changes point into it.
  ApplyListChanges(shell, changes);
  return shown;
}

// The heading, the count and the language's note; returns where the list
// begins.
float DlcPage::ListHeading(PageShell& shell, const ImRect& panel, size_t total,
                           std::string& shown) {
  const LauncherTexts& texts = shell.texts();
  const float inner = panel.Min.x + Scaled(24);
  const float width = panel.GetWidth() - Scaled(48);
  const TextStyle heading_style{kOswaldBold, 24, 0};
  const float heading_y = panel.Min.y + Scaled(24);
  DrawText(heading_style, ImVec2(inner, heading_y), colour::kTextPrimary, ToUpper(texts[310]));
  const std::string count =
      total == 1 ? texts[414] : Cut(Format(texts[415], static_cast<int>(total)), 64);
  const TextStyle count_style{kSourceSansRegular, 14, 0};
  // The count is right-aligned and set 24 x 1.193 - 14 x 1.024, about 14.3 points, below the
  // heading's top. The 24 and 14 repeat the sizes of the two styles, so a change of either size
  // has to be made here too.
  DrawText(count_style,
           ImVec2(inner + width - MeasureText(count_style, count).x,
                  heading_y + Scaled(24 * 1.193f - 14 * 1.024f)),
           kMuted, count);
  float list_top = heading_y + LineHeight(heading_style);
  // Languages without this note have a null entry, and the list then starts higher by the note's
  // height and its gap of 6 points.
  if (const char* note = MoreTexts(shell.language())[19]; note != nullptr) {
    list_top += Scaled(6);
    list_top += DrawWrappedText({kSourceSansRegular, 14, 0}, ImVec2(inner, list_top), width, 1.4f,
                                kMuted, note);
  }
  list_top += Scaled(14);
  shown += "; list " + count;
  return list_top;
}

// A group's row (its fold, heading, count and switch), then its packages
// while it is open.
void DlcPage::GroupRow(PageShell& shell, const DlcGroup& group, float left, float right, float& y,
                       size_t total, bool scan_pending, ListChanges& changes, std::string& shown) {
  const LauncherTexts& texts = shell.texts();
  // The key of the installed group, 2^32, has no bits left after the mask and becomes 0; flipping
  // bit 30 keeps it apart from a title id of 0. Without distinct ids the equally named folds and
  // switches of two groups would act as one.
  ImGui::PushID(static_cast<int>(group.key & 0x7FFFFFFF) ^ (group.installed_group ? 1 << 30 : 0));
  const bool open = DlcGroupOpen(group_open_, group.key, total);
  const ImRect row(left, y, right, y + Scaled(kGroupRowHeight));
  const ImVec2 switch_at(row.Max.x - Scaled(12 + 52), row.GetCenter().y - Scaled(15));
  // The fold's area ends 8 points before the switch, so a press on the switch does not fold the
  // group as well.
  const ImRect fold_rect(row.Min, ImVec2(switch_at.x - Scaled(8), row.Max.y));
  const HitFlags fold = HitTargetById("##fold", fold_rect, true);
  ImGui::SetItemAllowOverlap();
  FillRect(row, fold.hovered ? 0x16ffffff : 0x0effffff, 10);
  StrokeRect(row, 0x14ffffff, 10, 1);
  DrawIcon(open ? Icon::kChevronDown : Icon::kChevronRight,
           ImVec2(row.Min.x + Scaled(16), row.GetCenter().y - Scaled(9)), 18, colour::kTextPrimary,
           2.2f, false);
  const std::string on_text =
      Cut(Format(texts[435], static_cast<int>(group.on_count), static_cast<int>(group.rows.size())),
          64);
  const TextStyle on_style{kSourceSansRegular, 13, 0};
  const float on_x = switch_at.x - Scaled(16) - MeasureText(on_style, on_text).x;
  DrawText(on_style, ImVec2(on_x, row.Min.y), kMuted, on_text, row.GetHeight());
  const TextStyle group_style{kSourceSansBold, 17, 0};
  const float heading_x = row.Min.x + Scaled(16 + 18 + 12);
  DrawText(group_style, ImVec2(heading_x, row.Min.y),
           group.has_for_this_game ? colour::kTextPrimary : kBody,
           Ellipsize(group_style, group.heading, on_x - Scaled(12) - heading_x), row.GetHeight());
  // A partly switched group shows as off. With 3 of 5 packages on, a press turns all_on to true,
  // and ApplyListChanges then switches the 2 that are still off.
  bool all_on = group.on_count == group.rows.size();
  // Library packages cannot be switched during a scan, as its result will replace library_;
  // installed packages do not depend on it. PackageRow applies the same rule to single rows.
  const bool group_enabled = group.installed_group || !scan_pending;
  if (ToggleSwitch("##group_on", switch_at, all_on, group_enabled)) {
    changes.switched_group = &group;
    changes.group_state = all_on;
  }
  if (fold.nav_focused) DrawFocusRing(fold_rect, 10);
  // From now on the player's choice stands for this group and the 12-row default no longer counts.
  // The local open keeps its old value, so the change shows in the next frame.
  if (fold.pressed) group_open_[group.key] = !open;
  shown += Format("; group %s %s %s%s fold %s switch %s", group.heading.c_str(),
                  open ? "open" : "closed", on_text.c_str(), group_enabled ? "" : " (disabled)",
                  At(fold_rect.GetCenter()).c_str(),
                  At(ImVec2(switch_at.x + Scaled(26), switch_at.y + Scaled(15))).c_str());
  y += Scaled(kGroupRowHeight + kRowGap);

  if (open) {
    for (const DlcRow& r : group.rows)
      PackageRow(shell, r, left, right, y, scan_pending, changes, shown);
    y += Scaled(6);
  }
  ImGui::PopID();
}

// A package's row: its tile, name and size, its notes, its switch and, for
// an installed package, its removal.
void DlcPage::PackageRow(PageShell& shell, const DlcRow& r, float left, float right, float& y,
                         bool scan_pending, ListChanges& changes, std::string& shown) {
  const LauncherTexts& texts = shell.texts();
  // The index is enough within a group, because a group holds either library packages or installed
  // ones and the group's own id is already pushed.
  ImGui::PushID(static_cast<int>(r.index));
  const float row_left = left + Scaled(kPackageIndent);
  const float row_width = right - row_left;
  // The notes are gathered and measured before anything is drawn, since the row's box lies beneath
  // them and has to be drawn first at its full height.
  std::vector<std::pair<const char*, uint32_t>> notes;
  if (!r.for_this_game) notes.push_back({texts[420], kRed});
  if (r.in_library_folder) notes.push_back({texts[426], kBody});
  const TextStyle note_style{kSourceSansRegular, 13, 0};
  // The notes start under the name, 14 + 44 + 14 = 72 points from the row's left edge, and end 14
  // points before its right edge.
  const float note_width = row_width - Scaled(72 + 14);
  float notes_height = 0;
  for (const auto& [text, c] : notes)
    notes_height +=
        DrawWrappedText(note_style, ImVec2(), note_width, 1.4f, c, text, false) + Scaled(12);
  const ImRect package(row_left, y, right,
                       y + Scaled(kPackagePadding + kTileSide + kPackagePadding) + notes_height);
  FillRect(package, 0x0affffff, 10);
  StrokeRect(package, 0x14ffffff, 10, 1);
  const ImRect tile(package.Min.x + Scaled(14), package.Min.y + Scaled(kPackagePadding),
                    package.Min.x + Scaled(14 + kTileSide),
                    package.Min.y + Scaled(kPackagePadding + kTileSide));
  FillRect(tile, r.on ? 0xff111b30 : 0x0affffff, 8);
  DrawSvgIcon(kDlcNotePicture.drawing, ImVec2(tile.Min.x + Scaled(11), tile.Min.y + Scaled(11)),
              kDlcNotePicture.points, r.on ? colour::kAccent : kMuted,
              kDlcNotePicture.stroke_width);
  const float middle = tile.GetCenter().y;
  float switch_x = package.Max.x - Scaled(12 + 52);
  std::string extra;
  if (!r.from_library) {
    // An installed row can exist only when installed_ is set, and installed_ is replaced in Poll,
    // not while the list is drawn, so the index still fits.
    const InstalledDlc& p = (*installed_)[r.index];
    // Armed by folder name, so the state survives a new listing in which the index may have moved.
    // One name is held, which means at most one package is waiting for its second press.
    const bool confirming = remove_confirm_ == p.folder_name;
    const char* label = texts[confirming ? 312 : 311];
    const TextStyle remove_text{kSourceSansBold, 14, 0};
    const float remove_width = Scaled(14 + 16 + 8) + MeasureText(remove_text, label).x + Scaled(14);
    const ImRect remove(package.Max.x - Scaled(12) - remove_width, middle - Scaled(20),
                        package.Max.x - Scaled(12), middle + Scaled(20));
    const HitFlags hit = HitTargetById("##remove", remove, true);
    const uint32_t fill = confirming ? colour::kAccent : 0xb30d0a0a;
    FillRect(remove, hit.hovered ? Brighten(fill) : fill, 8);
    StrokeRect(remove, confirming ? colour::kAccent : 0x29ffffff, 8, 1);
    const uint32_t ink = confirming ? kDarkInk : colour::kTextPrimary;
    DrawIcon(Icon::kTrash, ImVec2(remove.Min.x + Scaled(14), middle - Scaled(8)), 16, ink, 2.0f,
             false);
    DrawText(remove_text, ImVec2(remove.Min.x + Scaled(14 + 16 + 8), remove.Min.y), ink, label,
             remove.GetHeight());
    if (hit.nav_focused) DrawFocusRing(remove, 8);
    if (hit.pressed) changes.remove_pressed = p.folder_name;
    // The switch gives way to the removal button, with 14 points between them. The button's width
    // follows its label, so the switch moves when the label changes to the confirming one.
    switch_x = remove.Min.x - Scaled(14 + 52);
    extra = Format(" remove%s %s", confirming ? " (confirm)" : "", At(remove.GetCenter()).c_str());
  }
  bool on = r.on;
  const bool row_enabled = !r.from_library || !scan_pending;
  // The switch flips the local on, and the row itself keeps its old state for the rest of this
  // frame; the new state is carried in changes.
  if (ToggleSwitch("##on", ImVec2(switch_x, middle - Scaled(15)), on, row_enabled)) {
    changes.switched_row = &r;
    changes.switched_state = on;
  }
  const TextStyle name_style{kSourceSansBold, 16, 0};
  const TextStyle size_style{kSourceSansRegular, 13, 0};
  const float name_x = tile.Max.x + Scaled(14);
  const float room = switch_x - Scaled(14) - name_x;
  std::string size_line = FormatDlcSize(r.size, texts[kDecimalSeparatorText]);
  if (r.from_library) size_line += std::string(" \xc2\xb7 ") + texts[425];
  const float pair = LineHeight(name_style) + Scaled(2) + LineHeight(size_style);
  DrawText(name_style, ImVec2(name_x, middle - pair / 2), r.on ? colour::kTextPrimary : kBody,
           Ellipsize(name_style, r.name, room));
  DrawText(size_style, ImVec2(name_x, middle - pair / 2 + LineHeight(name_style) + Scaled(2)),
           kMuted, Ellipsize(size_style, size_line, room));
  // 12 + 44 + 8: the first note begins 8 points under the tile. The loop has to advance as the
  // measuring loop above does, by the note's height plus 12, or the text would leave the box.
  float note_y = package.Min.y + Scaled(64);
  for (const auto& [text, c] : notes) {
    note_y +=
        DrawWrappedText(note_style, ImVec2(name_x, note_y), note_width, 1.4f, c, text) + Scaled(12);
  }
  if (changes.rows_logged < kRowsLogged) {
    // The name is a view without a guaranteed terminating zero, so it is printed by length.
    shown += Format("; row %.*s %s%s%s%s switch %s%s", static_cast<int>(r.name.size()),
                    r.name.data(), r.on ? "on" : "off", row_enabled ? "" : " (disabled)",
                    r.for_this_game ? "" : " (not made for this game)",
                    r.in_library_folder ? " (also in the folder)" : "",
                    At(ImVec2(switch_x + Scaled(26), middle)).c_str(), extra.c_str());
  } else if (changes.rows_logged == kRowsLogged) {
    shown += "; \xe2\x80\xa6";
  }
  // Counted past the limit as well: rows 1 to 40 are described, row 41 writes the ellipsis, and
  // later rows match neither case. The count runs on across the groups of the frame.
  ++changes.rows_logged;
  y = package.Max.y + Scaled(kRowGap);
  ImGui::PopID();
}

// What the player did, once the list is drawn: switches, and a removal
// pressed once to arm it and again to confirm it.
void DlcPage::ApplyListChanges(PageShell& shell, const ListChanges& list) {
  struct Change {
    const DlcRow* row;
    bool state;
  };
  std::vector<Change> changes;
  if (list.switched_row != nullptr) changes.push_back({list.switched_row, list.switched_state});
  // A group's switch becomes one change per row that differs from the wanted state, so packages
  // already there are not moved again.
  if (list.switched_group != nullptr) {
    for (const DlcRow& r : list.switched_group->rows)
      if (r.on != list.group_state) changes.push_back({&r, list.group_state});
  }
  bool installed_changed = false;
  for (const Change& change : changes) {
    if (change.row->from_library) {
      if (library_)
        SetDlcPackageOn(shell.program_folder(), *library_, change.row->index, change.state);
    } else {
      // Set even if the move fails, so the new listing brings the page back to what is really in
      // the two folders.
      installed_changed = true;
      InstalledDlc& p = (*installed_)[change.row->index];
      // The state is changed right away on success, so the next frame's switch is correct before
      // the new listing arrives. After a failed move the switch falls back to its old position.
      if (SetInstalledDlcOn(shell.program_folder(), p.folder_name, change.state))
        p.enabled = change.state;
    }
  }
  if (!changes.empty()) {
    LogLine("DLC page: %zu packages turned %s", changes.size(),
            changes.front().state ? "on" : "off");
    shell.RequestRedraw();
  }
  if (installed_changed) {
    tasks_started_ = true;
    StartInstalledListing(shell);
  }
  if (list.remove_pressed) {
    const std::string& pressed = *list.remove_pressed;
    // The first press stores the name, and a press on the same package then deletes it. Pressing
    // the button of another package arms that one instead, so two presses on different rows delete
    // nothing.
    if (remove_confirm_ == pressed) {
      LogLine("DLC page: removing %s", pressed.c_str());
      RemoveInstalledDlc(shell.program_folder(), pressed);
      // Disarmed, so that a package installed later under the same folder name needs two presses
      // again.
      remove_confirm_.clear();
      tasks_started_ = true;
      StartInstalledListing(shell);
      StartScan(shell);
    } else {
      remove_confirm_ = pressed;
    }
    shell.RequestRedraw();
  }
}

// [SECTION] Removal dialog

void DlcPage::FreeDialog(PageShell& shell) {
  const LauncherTexts& texts = shell.texts();
  // free_popup_open_ is false until the dialog has been drawn once. That first pass opens the
  // popup, gives Cancel the focus and writes the log line; later frames skip these three steps.
  if (!free_popup_open_) ImGui::OpenPopup("##dlc_free");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // ImGui's own dimming is made transparent because the dialog lays its own veil over the whole
  // viewport. The window is as large as the viewport for the same reason, and the visible card is
  // drawn inside it.
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, 0u);
  if (ImGui::BeginPopupModal("##dlc_free", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    FillRect(ImRect(viewport->Pos,
                    ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)),
             WithAlpha(colour::kWindowBackground, 0.82f), 0);
    const int64_t n = library_ ? library_->CopyCount() : 0;
    const uint64_t b = library_ ? library_->CopyBytes() : 0;
    const std::string size = FormatDlcSize(b, texts[kDecimalSeparatorText]);
    const std::string game_folder =
        PathToUtf8(TitleContentFolder(shell.program_folder()).parent_path());
    const TextStyle title_style{kOswaldBold, 28, 0};
    const TextStyle body_style{kSourceSansRegular, 15, 0};
    const std::string body =
        Cut(Format(texts[431], static_cast<int>(n), size.c_str(), game_folder.c_str()), 1024);
    // Both texts are measured first, since the card's height and its centred position depend on
    // them. Their width is the card's 600 points less 28 on both sides, 544.
    const float title_height = DrawWrappedText(title_style, ImVec2(), Scaled(544), 1.15f,
                                               colour::kTextPrimary, texts[430], false);
    const float body_height =
        DrawWrappedText(body_style, ImVec2(), Scaled(544), 1.5f, kMuted, body, false);
    // From the top: 28, the title, 12, the body, 28, buttons of 50, and 28 below them.
    const ImVec2 card_size(
        Scaled(600), Scaled(28) + title_height + Scaled(12) + body_height + Scaled(28 + 50 + 28));
    // Rounded to whole pixels: a viewport 1,281 pixels wide at 0 and a card of 600 give 340.5,
    // which becomes 341.
    const ImVec2 corner(std::floor((viewport->Size.x - card_size.x) / 2 + viewport->Pos.x + 0.5f),
                        std::floor((viewport->Size.y - card_size.y) / 2 + viewport->Pos.y + 0.5f));
    const ImRect card(corner, ImVec2(corner.x + card_size.x, corner.y + card_size.y));
    FillRect(card, 0xff1a1717, 16);
    StrokeRect(card, 0xff352e2e, 16, 1);
    DrawWrappedText(title_style, ImVec2(corner.x + Scaled(28), corner.y + Scaled(28)), Scaled(544),
                    1.15f, colour::kTextPrimary, texts[430]);
    const float body_y = corner.y + Scaled(28) + title_height + Scaled(12);
    DrawWrappedText(body_style, ImVec2(corner.x + Scaled(28), body_y), Scaled(544), 1.5f, kMuted,
                    body);
    const PromptButtonStyle cancel_style{
        kPromptButtonDark, 'B', {kSourceSansSemiBold, 16, 0}, 50, 24, 10, 24, 10};
    const PromptButtonStyle delete_style{
        kPromptButtonRedOutline, 0, {kSourceSansSemiBold, 16, 0}, 50, 24, 10, 24, 10};
    const float buttons_y = body_y + body_height + Scaled(28);
    const float delete_width = PromptButtonWidth(delete_style, texts[432]);
    const float cancel_width = PromptButtonWidth(cancel_style, texts[235]);
    const ImVec2 delete_at(card.Max.x - Scaled(28) - delete_width, buttons_y);
    const ImVec2 cancel_at(delete_at.x - Scaled(12) - cancel_width, buttons_y);
    // The focus starts on Cancel, so confirming without moving it closes the dialog and deletes
    // nothing. It is asked for in the first frame alone, or the player could not move to Delete.
    if (!free_popup_open_) RequestFocus(ImGui::GetID("##dlc_free_cancel"), true);
    const bool cancel_pressed =
        PromptButton("##dlc_free_cancel", cancel_at, cancel_style, texts[235]).pressed;
    const bool delete_pressed =
        PromptButton("##dlc_free_delete", delete_at, delete_style, texts[432]).pressed;
    bool confirmed = false;
    bool cancelled = false;
    // Delete takes precedence when it is pressed in the same frame as Escape, the pad button or
    // Cancel; in the other cases these three close the dialog without deleting.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false) ||
        PadButtonPressed(PadButton::kFaceRight)) {
      if (delete_pressed) {
        confirmed = true;
      } else {
        cancelled = true;
      }
    } else if (delete_pressed) {
      confirmed = true;
    } else if (cancel_pressed) {
      cancelled = true;
    }
    if (!free_popup_open_) {
      LogLine("DLC page: removal dialog: %s; cancel %s, delete %s", body.c_str(),
              At(ImVec2(cancel_at.x + cancel_width / 2, buttons_y + Scaled(25))).c_str(),
              At(ImVec2(delete_at.x + delete_width / 2, buttons_y + Scaled(25))).c_str());
    }
    free_popup_open_ = true;
    if (confirmed) {
      // A removal that is still running is not joined by a second one, and replacing its future
      // would hold up the frame until it ended. The dialog closes either way.
      if (library_ && !free_task_.valid()) {
        LogLine("DLC: deleting %d extracted copies (%s), confirmed", static_cast<int>(n),
                size.c_str());
        free_message_.clear();
        const fs::path root = shell.program_folder();
        // The thread works on its own copy, because Poll may replace library_ while the copies are
        // being deleted.
        DlcLibrary library = *library_;
        free_task_ = std::async(std::launch::async, [root, library = std::move(library)] {
          return FreeDlcCopies(root, library);
        });
      }
    } else if (cancelled) {
      LogLine("DLC page: removal dialog cancelled");
    }
    // Both flags are reset together: free_requested_ stops Draw from calling this method, and
    // free_popup_open_ lets the next request open the popup and set the focus afresh. The popup
    // has to be closed here, between its begin and end calls.
    if (confirmed || cancelled) {
      free_requested_ = false;
      free_popup_open_ = false;
      ImGui::CloseCurrentPopup();
      shell.RequestRedraw();
    }
    ImGui::EndPopup();
  }
  // Popped outside the if, as the colour and the three style values were pushed whether or not the
  // popup was shown.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace launcher
