// The DLC page: the folder panel (the DLC folder's card, the notice about
// installed copies, choose and open), the list panel with its groups, and
// the removal dialog; and the three background tasks that feed it (the scan
// of the DLC folder, the listing of the installed packages and the removal
// of extracted copies), polled every frame without waiting.
//
// [SECTION] Values
// [SECTION] Tasks and polling
// [SECTION] Folder panel
// [SECTION] List panel
// [SECTION] Removal dialog
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "launcher/app/app.h"
#include "launcher/game_files/disc_image.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_focus.h"
#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// These constants are packed the way ImGui packs colours by default, alpha first and red last:
// kRed is alpha ff, blue 6b, green 7b, red f0. A value copied from a web colour has to have its
// red and blue bytes swapped.
constexpr uint32_t kBody = 0xffd0c9c9;
constexpr uint32_t kMuted = 0xffb2a9a9;
constexpr uint32_t kRed = 0xff6b7bf0;
constexpr uint32_t kGreen = 0xff89c45b;
constexpr uint32_t kOrange = 0xfff2a66a;
constexpr uint32_t kDarkInk = 0xff000a2a;
// One above the largest 32-bit number, so the installed packages' group can share the key space of
// 32-bit title ids without meeting one of them.
constexpr uint64_t kInstalledGroupKey = uint64_t{1} << 32;
constexpr const char* kNoteSvg =
    "<path d='M9 18V5l11-2v13'/><circle cx='6' cy='18' r='3'/><circle cx='17' cy='16' r='3'/>";

// True once the task has an answer that nobody has taken. valid() is asked first because waiting
// on an empty future is undefined; get() empties the future, so the same answer is not found
// twice. The zero wait keeps the frame from blocking.
template <typename T>
bool Finished(const std::future<T>& task) {
  return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Formats into a fixed buffer, so the result holds at most 1023 bytes and a longer one is cut,
// possibly inside a UTF-8 character. The format may be a translated text: each translation must
// keep the same conversions in the same order, and strings go in as c_str().
std::string Format(const char* format, auto... values) {
  char text[1024];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// As formatted into a buffer of that many bytes: cut at a character.
std::string Cut(std::string text, size_t bytes) {
  // The size counts the closing zero, as a buffer's would: with 64, a text of 63 bytes stays whole
  // and one of 64 is cut to at most 63.
  if (text.size() >= bytes) text = std::string(platform::TruncateUtf8(text, bytes - 1));
  return text;
}

double UiClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A point as the log gives it for the tests that click: whole pixels.
std::string At(ImVec2 point) {
  return Format("@%d,%d", static_cast<int>(point.x), static_cast<int>(point.y));
}

}  // namespace

// [SECTION] Values

std::string FormatDlcSize(uint64_t bytes, std::string_view decimal_separator) {
  const double value = static_cast<double>(bytes);
  char text[32];
  // Below 1 GiB the size is given in whole MB and never as less than 1, so 0 bytes read "1 MB";
  // from there on in GB with one decimal, so 1610612736 bytes read "1.5 GB".
  if (bytes < 1073741824ull) {
    std::snprintf(text, sizeof text, "%.0f MB", std::max(value / 1048576.0, 1.0));
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", value / 1073741824.0);
  }
  std::string result(text);
  // Only the first byte of the separator is used, and an empty one falls back to the point. The
  // number's point is the only one in the text, so replacing them all changes nothing else: with a
  // comma, "1.5 GB" becomes "1,5 GB".
  const char separator = decimal_separator.empty() ? '.' : decimal_separator[0];
  std::replace(result.begin(), result.end(), '.', separator);
  return result;
}

// Searches in order and appends a group when the key is new, so groups stand in the order their
// keys first turned up. The returned reference points into the vector and ends with the next
// insertion; callers fill the group before they ask for another.
DlcGroup& FindOrAddDlcGroup(std::vector<DlcGroup>& groups, uint64_t key) {
  for (DlcGroup& group : groups)
    if (group.key == key) return group;
  DlcGroup group;
  group.key = key;
  groups.push_back(std::move(group));
  return groups.back();
}

// Builds the list's groups afresh from the two sources, either of which may be null while its
// first answer is outstanding. Library packages are grouped by title id and installed ones go into
// a single group; then each group is sorted, counted and named, and last the groups themselves are
// ordered.
std::vector<DlcGroup> BuildDlcGroups(const DlcLibrary* library,
                                     const std::vector<InstalledDlc>* installed,
                                     std::string_view installed_heading) {
  std::vector<DlcGroup> groups;
  // The names of installed copies that library entries lay claim to. The views point into the
  // library's own strings, which stay unchanged during the call.
  std::set<std::string_view> copies;
  if (library) {
    for (const DlcLibraryEntry& p : library->packages)
      if (!p.copy_name.empty()) copies.insert(p.copy_name);
    for (size_t i = 0; i < library->packages.size(); ++i) {
      const DlcLibraryEntry& p = library->packages[i];
      // A library package with an extracted copy gets no row here. Its installed copy is listed
      // instead and carries the mark that it is also in the folder, so the same content does not
      // show twice.
      if (!p.copy_name.empty()) continue;
      DlcGroup& group = FindOrAddDlcGroup(groups, p.title_id);
      // The row keeps its index in the source vector, not its place in the group, so sorting rows
      // later does not break the way back to the package.
      group.rows.push_back(
          DlcRow{true, i, p.display_name, p.file_size, p.turned_on, p.for_this_game, false});
      if (!p.title_name.empty()) ++group.title_counts[p.title_name];
    }
  }
  if (installed) {
    for (size_t i = 0; i < installed->size(); ++i) {
      const InstalledDlc& p = (*installed)[i];
      DlcGroup& group = FindOrAddDlcGroup(groups, kInstalledGroupKey);
      group.installed_group = true;
      group.rows.push_back(DlcRow{false, i, p.title, p.size_bytes, p.enabled, p.made_for_game,
                                  copies.contains(p.folder_name)});
    }
  }
  for (DlcGroup& group : groups) {
    // Names compare by bytes, so capitals come before small letters; rows with equal names keep
    // the order of their source, which stops them from swapping places between frames.
    std::stable_sort(group.rows.begin(), group.rows.end(),
                     [](const DlcRow& a, const DlcRow& b) { return a.name < b.name; });
    group.on_count =
        std::count_if(group.rows.begin(), group.rows.end(), [](const DlcRow& r) { return r.on; });
    group.has_for_this_game = std::any_of(group.rows.begin(), group.rows.end(),
                                          [](const DlcRow& r) { return r.for_this_game; });
    if (group.installed_group) {
      group.heading = installed_heading;
    } else if (!group.title_counts.empty()) {
      // The most frequent title; the map's order settles ties by bytes.
      int best = 0;
      // Only a strictly larger count replaces the heading. With counts of 2, 3 and 3 in map order,
      // the second title wins and the third does not displace it.
      for (const auto& [title, count] : group.title_counts) {
        if (count > best) {
          best = count;
          group.heading = title;
        }
      }
    } else {
      // With no title name in any row, the group is headed by its id as eight hex digits: key
      // 0x1234 gives "00001234".
      group.heading = Format("%08X", static_cast<unsigned>(group.key & 0xFFFFFFFFu));
    }
  }
  // Sort order of the groups: 0 for the one whose key is kGameTitleId, 1 for the installed
  // packages, 2 for other titles with at least one package for this game, 3 for the rest. The
  // installed group is tested first, so its key's low bits play no part.
  const auto rank = [](const DlcGroup& g) {
    if (g.installed_group) return 1;
    if ((g.key & 0xFFFFFFFFu) == kGameTitleId) return 0;
    return g.has_for_this_game ? 2 : 3;
  };
  std::stable_sort(groups.begin(), groups.end(), [&](const DlcGroup& a, const DlcGroup& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return a.heading < b.heading;
  });
  return groups;
}

// A choice the player made by folding or unfolding wins. Without one, the total over all groups
// decides, not the size of this group: with 12 rows in the whole list every untouched group is
// open, with 13 every one is closed.
bool DlcGroupOpen(const std::map<uint64_t, bool>& choices, uint64_t key, size_t total_rows) {
  const auto chosen = choices.find(key);
  if (chosen != choices.end()) return chosen->second;
  return total_rows <= 12;
}

// [SECTION] Tasks and polling

void App::ChooseDlcFolder() {
  // One chooser at a time. The future stays valid until PollDlc takes the answer, so a second
  // press while the desktop's chooser is up does nothing.
  if (dlc_desktop_chooser_.valid() || chooser_open_) return;
  if (!desktop_chooser_missing_) {
    // The desktop's chooser first; the answer is taken by the poll.
    platform::ChooserRequest request;
    request.title = texts_[308];
    request.folder = true;
    if (dlc_library_) request.start_in = dlc_library_->folder;
    // The task holds its own share of the stop flag, so the atomic outlives whatever happens to
    // the member while the chooser still reads it through the bare pointer.
    std::shared_ptr<std::atomic<bool>> stop = dlc_desktop_chooser_stop_.flag;
    dlc_desktop_chooser_ = std::async(std::launch::async, [request, stop] {
      return platform::ChooseWithDesktop(request, stop.get());
    });
    LogLine("DLC page: asking the desktop's chooser for a folder");
    return;
  }
  // Reached once PollDlc has learned that the desktop has no chooser; later presses then come here
  // directly.
  OpenOwnFolderChooser();
}

void App::OpenOwnFolderChooser() {
  // Desktops without a folder chooser of their own get the launcher's: it
  // starts in the DLC folder when there is one, else in the player's home.
  chooser_target_ = dlc_folder_dialog_;
  // With chooser_open_, this makes DlcPage draw the chooser card in place of the page. The target
  // set above is the same object whose path PollDlc empties each time it runs.
  chooser_folders_only_ = true;
  chooser_for_photo_ = false;
  fs::path start = dlc_library_ ? dlc_library_->folder : fs::path();
  // The overload with an error code answers false for a folder that is gone or cannot be read,
  // where the other would throw.
  std::error_code error;
  if (start.empty() || !fs::is_directory(start, error)) {
    const char* home = std::getenv("HOME");
    // Without HOME in the environment the chooser starts in the program's folder, so it never
    // starts from an empty path.
    start = home != nullptr ? fs::path(home) : program_folder_;
  }
  chooser_folder_ = start;
  // Rows, scroll position and the logged row belong to the folder shown last; they are dropped so
  // that the new start folder is shown from its top.
  chooser_rows_.clear();
  chooser_scroll_ = 0;
  chooser_row_logged_.clear();
  chooser_open_ = true;
  chooser_focus_pending_ = true;
  LogLine("DLC page: choosing a folder in %s", PathToUtf8(chooser_folder_).c_str());
  RequestRedraw();
}

void App::SetDlcFolder(const std::string& path_utf8) {
  // Cuts the text at its first zero byte. When there is none, find returns npos, the largest
  // size_t, and the minimum is the whole length; "abc" followed by two zeros has size 5 and gives
  // 3.
  fs::path folder(std::string(path_utf8.data(), std::min(path_utf8.size(), path_utf8.find('\0'))));
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // A chosen file stands for the folder it lies in. A path that does not exist is kept as it is,
  // and the card can then say that the folder is not available.
  if (!error && fs::exists(status) && !fs::is_directory(status)) folder = folder.parent_path();
  // The folder is set before the scan starts, because StartDlcScan takes no path and asks
  // DlcLibraryFolder for it.
  SetDlcLibraryFolder(program_folder_, folder);
  StartDlcScan();
}

void App::StartDlcScan() {
  // Only one scan runs at a time. Requests made meanwhile are folded into one flag, so three of
  // them lead to a single further scan, which PollDlc starts after taking the running one's
  // answer.
  if (dlc_scan_.valid()) {
    dlc_rescan_pending_ = true;
    return;
  }
  // The task gets a copy of the path and captures no App pointer, so it reads no member that the
  // frame code may be changing.
  const fs::path root = program_folder_;
  // Noted for the card, which names this folder while the scan is pending; dlc_library_ still
  // describes the previous scan until then.
  dlc_scanning_folder_ = DlcLibraryFolder(root);
  ++dlc_scans_started_;
  dlc_scan_ = std::async(std::launch::async, [root] { return ScanDlcLibrary(root); });
  RequestRedraw();
}

void App::StartInstalledListing() {
  // Set before the early return, so any listing request counts as the first start. StartDlcScan
  // does not set it, which is why code that starts both has to include this call.
  dlc_tasks_started_ = true;
  // The same folding as for scans: requests during a running listing become one more listing after
  // it, so a change made in the middle is still picked up.
  if (installed_dlc_task_.valid()) {
    installed_relist_pending_ = true;
    return;
  }
  const fs::path root = program_folder_;
  ++dlc_listings_started_;
  installed_dlc_task_ = std::async(std::launch::async, [root] { return ListInstalledDlc(root); });
  RequestRedraw();
}

// Takes whatever answers have arrived, each at most once, and starts the work that follows from
// them. Every get() here comes after Finished, so it returns at once.
void App::PollDlc() {
  // DlcPage makes the same test, so whichever runs first starts the two tasks and the other finds
  // the flag set.
  if (!dlc_tasks_started_) {
    StartInstalledListing();
    StartDlcScan();
  }
  std::optional<std::string> chosen;
  {
    // The lock covers only the taking of the path and is released before SetDlcFolder touches the
    // disk.
    std::lock_guard<std::mutex> hold(dlc_folder_dialog_->lock);
    chosen = std::move(dlc_folder_dialog_->path);
    // Moving from an optional leaves it engaged with an emptied string. Without the reset, the
    // next poll would take that as a new choice.
    dlc_folder_dialog_->path.reset();
  }
  if (chosen) SetDlcFolder(*chosen);
  if (Finished(dlc_desktop_chooser_)) {
    // Taking the answer empties the future, which is what lets ChooseDlcFolder open a chooser
    // again.
    const platform::ChooserAnswer answer = dlc_desktop_chooser_.get();
    switch (answer.outcome) {
      case platform::ChooserOutcome::kChosen:
        LogLine("DLC page: the desktop's chooser chose %s", PathToUtf8(answer.path).c_str());
        SetDlcFolder(PathToUtf8(answer.path));
        break;
      case platform::ChooserOutcome::kCancelled:
        LogLine("DLC page: the desktop's chooser was cancelled");
        break;
      case platform::ChooserOutcome::kNoChooser:
        LogLine("DLC page: no desktop chooser (%s); the launcher's own", answer.problem.c_str());
        // Remembered so that the desktop is not asked again on the next press; the player's
        // present request goes on in the launcher's own chooser.
        desktop_chooser_missing_ = true;
        OpenOwnFolderChooser();
        break;
    }
    RequestRedraw();
  }
  if (Finished(dlc_scan_)) {
    // The library is replaced whole, so indices and references into the old one are void from here
    // on. The page's rows are rebuilt from it in each frame.
    dlc_library_ = dlc_scan_.get();
    LogLine("DLC folder: %s, %d packages, %d for this game",
            PathToUtf8(dlc_library_->folder).c_str(),
            static_cast<int>(dlc_library_->packages.size()),
            static_cast<int>(dlc_library_->ForThisGameCount()));
    RequestRedraw();
    // The restart has to come after get(): while the future is still valid, StartDlcScan would
    // only set the pending flag again.
    if (dlc_rescan_pending_) {
      dlc_rescan_pending_ = false;
      StartDlcScan();
    }
  }
  if (Finished(installed_dlc_task_)) {
    InstalledDlcListing listing = installed_dlc_task_.get();
    if (listing.ok) {
      installed_dlc_ = std::move(listing.packages);
    } else {
      // What was listed before stays on the page.
      LogLine("DLC: the installed packages could not be listed: %s", listing.error.c_str());
      // After a failed first listing an empty one stands in, so the page has a list to show
      // instead of none. The next successful listing replaces it.
      if (!installed_dlc_) installed_dlc_.emplace();
    }
    RequestRedraw();
    if (installed_relist_pending_) {
      installed_relist_pending_ = false;
      StartInstalledListing();
    }
  }
  if (Finished(dlc_free_task_)) {
    const FreedDlc freed = dlc_free_task_.get();
    // The count is passed before the size, and the text is kept to 255 bytes. The message stays
    // until the next confirmed removal clears it.
    dlc_free_message_ =
        Cut(Format(texts_[434], static_cast<int>(freed.count),
                   FormatDlcSize(freed.bytes, texts_[kDecimalSeparatorText]).c_str()),
            256);
    LogLine("DLC: %d extracted copies deleted, %llu bytes", static_cast<int>(freed.count),
            static_cast<unsigned long long>(freed.bytes));
    // Both sources are out of date after a removal: the copies are gone from the installed
    // packages, and the library entries still name them until a new scan.
    StartInstalledListing();
    StartDlcScan();
  }
  // Frames go on while something is pending, so its answer is taken soon.
  if (dlc_scan_.valid() || installed_dlc_task_.valid() || dlc_free_task_.valid() ||
      dlc_desktop_chooser_.valid()) {
    RequestRedraw();
  }
}

// [SECTION] Folder panel

// The folder card's mark: a turning arc while a scan is pending, else the
// icon, 30 points square.
void DrawDlcStatusIcon(bool pending, Icon icon, uint32_t colour, ImVec2 position) {
  if (pending) {
    // Kept below 1000 seconds before narrowing to float. A clock near a million seconds would move
    // in steps of 0.0625 as a float, and the arc would visibly jerk.
    const float t = static_cast<float>(std::fmod(UiClockSeconds(), 1000.0));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The arc runs over 4.7 radians, about 269 degrees, and its start moves 5 radians a second, so
    // a full turn takes about 1.26 seconds. The centre lies 15 points in, the middle of the 30
    // point square.
    draw->PathArcTo(ImVec2(position.x + Scaled(15), position.y + Scaled(15)), Scaled(11), 5 * t,
                    5 * t + 4.7f, 32);
    draw->PathStroke(colour::kAccent, 0, Scaled(2.4f));
    return;
  }
  DrawIcon(icon, position, 30, colour, icon == Icon::kCheck ? 2.6f : 1.6f, false);
}

// Draws the page anew each frame, from top to bottom, since each part's height places the next.
// Presses start tasks or set flags; the answers come in through PollDlc. The removal dialog is
// drawn last, over everything else.
void App::DlcPage(const ImRect& rect) {
  if (!dlc_tasks_started_) {
    StartInstalledListing();
    StartDlcScan();
  }
  if (chooser_open_ && chooser_folders_only_) {
    // The chooser stands over the page in a card of its own.
    const float width = std::min(rect.GetWidth() - Scaled(80), Scaled(720));
    const ImRect card(rect.Min.x + (rect.GetWidth() - width) / 2, rect.Min.y + Scaled(24),
                      rect.Min.x + (rect.GetWidth() + width) / 2, rect.Max.y - Scaled(20));
    FillRect(card, 0xf5151212, 16);
    StrokeRect(card, 0x1affffff, 16, 1);
    FileChooser(card);
    // Leaving here keeps the page's own buttons and the pad shortcut from reacting beneath the
    // chooser.
    return;
  }
  // Read once, so that card, buttons and list agree within a frame even if something pressed
  // further down starts a scan.
  const bool scan_pending = dlc_scan_.valid();
  if (scan_pending) RequestRedraw();  // the spinner turns
  const bool free_pending = dlc_free_task_.valid();
  // Empty both before the first scan has answered and when no folder is set. So has_folder also
  // implies that dlc_library_ holds a value, and the later uses of it rest on that.
  const fs::path folder =
      dlc_library_ && !dlc_library_->folder.empty() ? dlc_library_->folder : fs::path();
  const bool has_folder = !folder.empty();
  const char* separator = texts_[kDecimalSeparatorText];
  std::string shown;  // what the page shows, for the log

  const float x0 = rect.Min.x, y0 = rect.Min.y, x1 = rect.Max.x, y1 = rect.Max.y;
  const TextStyle title_style{kOswaldBold, 40, 0};
  DrawText(title_style, ImVec2(x0 + Scaled(40), y0 + Scaled(24)), colour::kTextPrimary,
           ToUpper(texts_[304]), Scaled(40));
  const TextStyle subtitle_style{kSourceSansRegular, 15, 0};
  const float subtitle_y = y0 + Scaled(24 + 40 + 8);
  DrawText(subtitle_style, ImVec2(x0 + Scaled(40), subtitle_y), kBody, texts_[305]);
  const float top = subtitle_y + LineHeight(subtitle_style) + Scaled(18);
  const float bottom = y1 - Scaled(20);
  const ImRect folder_panel(x0 + Scaled(40), top, x0 + Scaled(40 + 520), bottom);
  const ImRect list_panel(folder_panel.Max.x + Scaled(20), top, x1 - Scaled(40), bottom);
  FillRect(folder_panel, 0xed151212, 14);
  StrokeRect(folder_panel, 0x1affffff, 14, 1);
  FillRect(list_panel, 0xed151212, 14);
  StrokeRect(list_panel, 0x14ffffff, 14, 1);

  // Badge, heading, description.
  const float px = folder_panel.Min.x;
  const float inner = px + Scaled(24);
  // The panel is 520 wide with 24 on each side, which leaves 472 for its content.
  const float width = Scaled(520 - 48);
  const ImRect badge(inner, top + Scaled(24), inner + Scaled(52), top + Scaled(24 + 52));
  FillRect(badge, 0xff111b30, 12);
  DrawIcon(Icon::kPackage, ImVec2(badge.Min.x + Scaled(13), badge.Min.y + Scaled(13)), 26,
           colour::kAccent, 1.8f, false);
  DrawText({kOswaldBold, 24, 0}, ImVec2(badge.Max.x + Scaled(14), badge.Min.y),
           colour::kTextPrimary, ToUpper(texts_[306]), badge.GetHeight());
  const float description_y = badge.Max.y + Scaled(16);
  // The height returned depends on the language and the wrapping, and the card's top is placed
  // from it.
  const float description_height = DrawWrappedText(
      {kSourceSansRegular, 15, 0}, ImVec2(inner, description_y), width, 1.55f, kBody, texts_[307]);

  // The notice and whether it offers the removal.
  const int64_t copies = dlc_library_ ? dlc_library_->CopyCount() : 0;
  std::string notice;
  // In order of weight: a removal in progress, then copies that could be removed, then the result
  // of the last removal. Copies are not offered during a scan, since the count is from the library
  // about to be replaced.
  if (free_pending) {
    notice = texts_[433];
  } else if (dlc_library_ && copies > 0 && !scan_pending) {
    const std::string size = FormatDlcSize(dlc_library_->CopyBytes(), separator);
    // The singular text takes only the size, the plural one the count and then the size.
    notice = copies == 1 ? Format(texts_[427], size.c_str())
                         : Format(texts_[428], static_cast<int>(copies), size.c_str());
    notice = Cut(notice, 256);
  } else if (!dlc_free_message_.empty()) {
    notice = dlc_free_message_;
  }
  const bool notice_warns = copies > 0 || free_pending;
  const uint32_t notice_colour = notice_warns ? kOrange : kGreen;
  const bool remove_button = copies > 0 && !free_pending && !scan_pending;
  const PromptButtonStyle remove_style{
      kPromptButtonRedOutline, 0, {kSourceSansSemiBold, 14, 0}, 40, 16, 10, 24, 10};
  const float remove_width = remove_button ? PromptButtonWidth(remove_style, texts_[429]) : 0;
  const TextStyle notice_style{kSourceSansRegular, 14, 0};
  // From 472, the left margin, icon space and right margin take 56, which leaves 416 for the text;
  // a removal button takes its own width and a gap of 12 more.
  const float notice_text_width =
      width - Scaled(14 + 28 + 14) - (remove_button ? remove_width + Scaled(12) : 0);
  // The last argument false only measures. The height is needed before the notice can be drawn,
  // because in the large form the card ends where the notice begins.
  const float notice_text_height =
      notice.empty()
          ? 0
          : DrawWrappedText(notice_style, ImVec2(), notice_text_width, 1.45f, kBody, notice, false);
  // 12 above and below the content, and at least the 40 of the button when there is one: a single
  // line beside the button gives 64.
  const float notice_height =
      Scaled(24) + std::max(notice_text_height, remove_button ? Scaled(40) : 0.0f);

  // The card: its state, then its form.
  struct CardState {
    const char* name;
    uint32_t fill, outline, mark_colour, line2_colour;
    Icon icon;
    std::string line1, line2;
  };
  CardState state;
  const std::string folder_text = PathToUtf8(folder);
  // The order matters. A pending scan hides the older result, and the branches after the test for
  // a folder read dlc_library_, which only has_folder has shown to be present.
  if (scan_pending) {
    // The folder being searched, which after a change is not yet the
    // library's.
    const fs::path named = dlc_scanning_folder_;
    state = {"searching",
             WithAlpha(colour::kAccent, 0.08f),
             WithAlpha(colour::kAccent, 0.6f),
             colour::kAccent,
             kMuted,
             Icon::kNone,
             texts_[412],
             PathToUtf8(named)};
  } else if (!has_folder) {
    state = {"no folder", 0x08ffffff,    0x33ffffff,  kMuted,
             kMuted,      Icon::kUpload, texts_[410], texts_[411]};
  } else if (!dlc_library_->folder_found) {
    state = {"not available",
             WithAlpha(kRed, 0.08f),
             WithAlpha(kRed, 0.6f),
             kRed,
             kRed,
             Icon::kAlert,
             folder_text,
             texts_[423]};
  } else if (dlc_library_->packages.empty()) {
    state = {"empty", 0x08ffffff,   0x33ffffff,  kMuted,
             kMuted,  Icon::kAlert, folder_text, texts_[413]};
  } else {
    state = {"found",
             WithAlpha(kGreen, 0.08f),
             WithAlpha(kGreen, 0.6f),
             kGreen,
             kMuted,
             Icon::kCheck,
             folder_text,
             Cut(Format(texts_[422], static_cast<int>(dlc_library_->packages.size()),
                        static_cast<int>(dlc_library_->ForThisGameCount())),
                 128)};
  }
  const TextStyle line1_style{kSourceSansBold, 15, 0};
  const TextStyle line2_style{kSourceSansRegular, 13, 0};
  const float buttons_top = bottom - Scaled(24 + 52);
  // With no folder and no scan running, the card fills the space down to the notice or the
  // buttons; otherwise it is only as tall as its two lines or its mark.
  const bool large = !has_folder && !scan_pending;
  const float card_top = description_y + description_height + Scaled(16);
  ImRect card;
  ImRect notice_box;
  if (large) {
    // The large form is laid out from the bottom: buttons, a gap of 16, the notice, a gap of 16,
    // the card's lower edge. The notice box below, counted from the card, comes out at this same
    // top.
    const float notice_top = buttons_top - Scaled(16) - notice_height;
    card = ImRect(inner, card_top, inner + width,
                  (notice.empty() ? buttons_top : notice_top) - Scaled(16));
    notice_box = ImRect(inner, card.Max.y + Scaled(16), inner + width,
                        card.Max.y + Scaled(16) + notice_height);
  } else {
    const float lines =
        std::max(Scaled(30), LineHeight(line1_style) + Scaled(4) + LineHeight(line2_style));
    // The compact form is laid out from the top, with 18 above and below the taller of the 30
    // point mark and the two text lines, and the notice right under it.
    card = ImRect(inner, card_top, inner + width, card_top + Scaled(18) + lines + Scaled(18));
    notice_box = ImRect(inner, card.Max.y + Scaled(16), inner + width,
                        card.Max.y + Scaled(16) + notice_height);
  }
  FillRect(card, state.fill, 12);
  DashedRoundRect(card, state.outline, 12, 6, 4);
  StrokeRect(ImRect(card.Min.x + Scaled(1), card.Min.y + Scaled(1), card.Max.x - Scaled(1),
                    card.Max.y - Scaled(1)),
             state.outline, 11, 1);
  if (large) {
    const float line_width = card.GetWidth() - Scaled(32);
    const std::string l1 = Ellipsize(line1_style, state.line1, line_width);
    const std::string l2 = Ellipsize(line2_style, state.line2, line_width);
    // The height of mark, gap, first line, gap and second line, used to centre them as one block.
    // The steps of y below have to add up to the same parts.
    const float stack =
        Scaled(30 + 10) + LineHeight(line1_style) + Scaled(10) + LineHeight(line2_style);
    float y = card.Min.y + (card.GetHeight() - stack) / 2;
    DrawDlcStatusIcon(scan_pending, state.icon, state.mark_colour,
                      ImVec2(card.GetCenter().x - Scaled(15), y));
    y += Scaled(30 + 10);
    DrawText(line1_style, ImVec2(card.GetCenter().x - MeasureText(line1_style, l1).x / 2, y),
             colour::kTextPrimary, l1);
    y += LineHeight(line1_style) + Scaled(10);
    DrawText(line2_style, ImVec2(card.GetCenter().x - MeasureText(line2_style, l2).x / 2, y),
             state.line2_colour, l2);
  } else {
    const ImVec2 mark(card.Min.x + Scaled(18), card.GetCenter().y - Scaled(15));
    DrawDlcStatusIcon(scan_pending, state.icon, state.mark_colour, mark);
    const float text_x = mark.x + Scaled(30 + 16);
    const float room = card.Max.x - Scaled(18) - text_x;
    const float pair = LineHeight(line1_style) + Scaled(4) + LineHeight(line2_style);
    const float y = card.GetCenter().y - pair / 2;
    DrawText(line1_style, ImVec2(text_x, y), colour::kTextPrimary,
             Ellipsize(line1_style, state.line1, room));
    DrawText(line2_style, ImVec2(text_x, y + LineHeight(line1_style) + Scaled(4)),
             state.line2_colour, Ellipsize(line2_style, state.line2, room));
  }
  // Each drawn part adds its state and its click points to this text, which is logged at the end
  // only if it differs from the last one.
  shown += Format("card %s (%s): %s | %s", state.name, large ? "large" : "compact",
                  state.line1.c_str(), state.line2.c_str());

  if (!notice.empty()) {
    FillRect(notice_box, WithAlpha(notice_colour, 0.10f), 10);
    DrawIcon(notice_warns ? Icon::kInfo : Icon::kCheck,
             ImVec2(notice_box.Min.x + Scaled(14), notice_box.GetCenter().y - Scaled(9)), 18,
             notice_colour, 2.0f, false);
    DrawWrappedText(notice_style,
                    ImVec2(notice_box.Min.x + Scaled(14 + 28),
                           notice_box.GetCenter().y - notice_text_height / 2),
                    notice_text_width, 1.45f, kBody, notice);
    shown += "; notice: " + notice;
    if (remove_button) {
      const ImVec2 at(notice_box.Max.x - Scaled(12) - remove_width,
                      notice_box.GetCenter().y - Scaled(20));
      // The press only sets a request; nothing is deleted until the dialog, drawn at the end of
      // this function, is confirmed.
      if (PromptButton("##dlc_remove_copies", at, remove_style, texts_[429]).pressed)
        dlc_free_requested_ = true;
      shown += " [remove copies " + At(ImVec2(at.x + remove_width / 2, at.y + Scaled(20))) + "]";
    }
  }

  // Buttons.
  const PromptButtonStyle choose_style{
      kPromptButtonAccent, 'A', {kOswaldBold, 18, 0.05f}, 52, 22, 10, 24, 10};
  const std::string choose_label = ToUpper(texts_[has_folder ? 424 : 308]);
  const ImVec2 choose_at(inner, buttons_top);
  const ImGuiID choose_id = ImGui::GetID("##dlc_choose");
  // Disabled during a scan, as is the pad shortcut further down, so the folder is not changed from
  // here while one is being searched.
  const HitFlags choose =
      PromptButton("##dlc_choose", choose_at, choose_style, choose_label, !scan_pending);
  page_focus_item_ = choose_id;
  const float choose_width = PromptButtonWidth(choose_style, choose_label);
  if (choose.pressed) ChooseDlcFolder();

  const TextStyle open_style{kSourceSansBold, 15, 0};
  // Margin 18, text, gap 8, arrow 16, margin 18. The arrow is placed from the right edge by the
  // last two, so a change to one of them belongs in both places.
  const float open_width =
      Scaled(18) + MeasureText(open_style, texts_[309]).x + Scaled(8 + 16 + 18);
  const ImRect open_rect(choose_at.x + choose_width + Scaled(12), buttons_top,
                         choose_at.x + choose_width + Scaled(12) + open_width,
                         buttons_top + Scaled(52));
  const HitFlags open = HitTargetById("##dlc_open", open_rect, true);
  FillRect(open_rect, open.hovered ? Brighten(0xb30d0a0a) : 0xb30d0a0a, 10);
  StrokeRect(open_rect, colour::kDarkButtonOutline, 10, 1);
  DrawText(open_style, ImVec2(open_rect.Min.x + Scaled(18), open_rect.Min.y), colour::kTextPrimary,
           texts_[309], open_rect.GetHeight());
  DrawIcon(Icon::kArrowRight,
           ImVec2(open_rect.Max.x - Scaled(18 + 16), open_rect.GetCenter().y - Scaled(8)), 16,
           colour::kTextPrimary, 2.2f, false);
  if (open.nav_focused) DrawFocusRing(open_rect, 10);
  if (open.pressed) {
    // A folder that is set but was not found goes to the other branch, like no folder at all, and
    // the game's content folder is opened instead.
    if (has_folder && dlc_library_->folder_found) {
      OpenPathWithShell(folder);
    } else {
      const fs::path content = TitleContentFolder(program_folder_);
      std::error_code ignored;
      // Succeeds without change when the folder is already there. A failure goes into the error
      // code instead of throwing, and the folder is still handed to the shell.
      fs::create_directories(content, ignored);
      OpenPathWithShell(content);
    }
  }
  shown += Format("; choose%s %s; open %s", scan_pending ? " (disabled)" : "",
                  At(ImVec2(choose_at.x + choose_width / 2, buttons_top + Scaled(26))).c_str(),
                  At(open_rect.GetCenter()).c_str());

  // The pad's A chooses a folder when nothing else has the focus.
  ImGuiContext& g = *GImGui;
  // With a popup up, the pad's A belongs to the popup and must not open a chooser behind it.
  const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // A focused button answers A itself, so the shortcut stands back for it. The removal request is
  // tested apart from the popup, because in the frame of the press the dialog has not been opened
  // yet.
  if (!choose.nav_focused && !open.nav_focused && !scan_pending && !popup_open && g.NavId == 0 &&
      !dlc_free_requested_ && PadButtonPressed(PadButton::kFaceDown)) {
    ChooseDlcFolder();
  }

  shown += DlcList(list_panel, scan_pending);
  // The page is drawn many times a second; comparing with the text logged last gives one log line
  // per change instead of one per frame.
  if (shown != dlc_shown_logged_) {
    LogLine("DLC page: %s", shown.c_str());
    dlc_shown_logged_ = shown;
  }
  // Called in every frame until the dialog clears the request on confirm or cancel.
  if (dlc_free_requested_) DlcFreeDialog();
}

// [SECTION] List panel

std::string App::DlcList(const ImRect& panel, bool scan_pending) {
  // Draws the list and returns its part of the page's log text. What the player presses is only
  // noted while drawing and carried out after the last row, so the rows and the data they point to
  // stay fixed during the loop.
  const bool listing_pending = installed_dlc_task_.valid();
  // These groups own the rows that later pointers refer to, so the vector must stay unchanged
  // until the function ends.
  std::vector<DlcGroup> groups =
      BuildDlcGroups(dlc_library_ ? &*dlc_library_ : nullptr,
                     installed_dlc_ ? &*installed_dlc_ : nullptr, texts_[436]);
  size_t total = 0;
  for (const DlcGroup& group : groups)
    total += group.rows.size();
  const char* separator = texts_[kDecimalSeparatorText];
  std::string shown;

  const float lx = panel.Min.x;
  const float inner = lx + Scaled(24);
  const float width = panel.GetWidth() - Scaled(48);
  const TextStyle heading_style{kOswaldBold, 24, 0};
  const float heading_y = panel.Min.y + Scaled(24);
  DrawText(heading_style, ImVec2(inner, heading_y), colour::kTextPrimary, ToUpper(texts_[310]));
  const std::string count =
      total == 1 ? texts_[414] : Cut(Format(texts_[415], static_cast<int>(total)), 64);
  const TextStyle count_style{kSourceSansRegular, 14, 0};
  // Set against the right edge and moved down by 24 * 1.193 - 14 * 1.024, about 14.3 units, so
  // that the small text does not hang at the top of the larger heading's line.
  DrawText(count_style,
           ImVec2(inner + width - MeasureText(count_style, count).x,
                  heading_y + Scaled(24 * 1.193f - 14 * 1.024f)),
           kMuted, count);
  float list_top = heading_y + LineHeight(heading_style);
  // Without such a text for the language, neither the note nor its gap of 6 takes up room.
  if (const char* note = MoreTexts(language_)[19]; note != nullptr) {
    list_top += Scaled(6);
    list_top += DrawWrappedText({kSourceSansRegular, 14, 0}, ImVec2(inner, list_top), width, 1.4f,
                                kMuted, note);
  }
  list_top += Scaled(14);
  const ImRect area(inner, list_top, inner + width, panel.Max.y - Scaled(24));
  shown += "; list " + count;

  if (groups.empty()) {
    const TextStyle first{kSourceSansBold, 16, 0};
    const TextStyle second{kSourceSansRegular, 14, 0};
    // An empty list is final only when both tasks are done; until then dots are shown, so the
    // player is not told that there is nothing while a task is still looking.
    if (scan_pending || listing_pending) {
      const std::string dots = "\xe2\x80\xa6";
      DrawText(first, ImVec2(area.GetCenter().x - MeasureText(first, dots).x / 2, area.Min.y),
               kBody, dots, area.GetHeight());
      shown += ": " + dots;
    } else {
      const float pair = LineHeight(first) + Scaled(6) + LineHeight(second);
      const float y = area.GetCenter().y - pair / 2;
      DrawText(first, ImVec2(area.GetCenter().x - MeasureText(first, texts_[416]).x / 2, y), kBody,
               texts_[416]);
      DrawText(second,
               ImVec2(area.GetCenter().x - MeasureText(second, texts_[417]).x / 2,
                      y + LineHeight(first) + Scaled(6)),
               kMuted, texts_[417]);
      shown += Format(": %s | %s", texts_[416], texts_[417]);
    }
    return shown;
  }

  // A package to be switched and the state it is to have. One row's switch and a group's switch
  // both end up as a list of these, so they are carried out by the same loop.
  struct Change {
    const DlcRow* row;
    bool state;
  };
  std::vector<Change> changes;
  const DlcRow* switched_row = nullptr;
  bool switched_state = false;
  const DlcGroup* switched_group = nullptr;
  bool group_state = false;
  // A copy of the folder name, not a reference, since the listing it comes from is replaced later.
  std::optional<std::string> remove_pressed;

  BeginScrollArea("##dlc_installed", area);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scrollbar = window->ScrollbarY ? Scaled(12) : 0.0f;
  // The cursor's screen position already includes the scrolling. All rows are placed by hand from
  // here, and the height they used is told to ImGui after the loop.
  const float start_y = ImGui::GetCursorScreenPos().y;
  float y = start_y;
  const float left = area.Min.x;
  const float right = area.Max.x - scrollbar;
  constexpr size_t kRowsLogged = 40;
  size_t rows_logged = 0;
  for (const DlcGroup& group : groups) {
    // Keeps the switches of different groups apart, as they share their names. The installed
    // group's key has only zeros in its low bits, so the bit added for it makes its number
    // 1073741824.
    ImGui::PushID(static_cast<int>(group.key & 0x7FFFFFFF) ^ (group.installed_group ? 1 << 30 : 0));
    const bool open = DlcGroupOpen(dlc_group_open_, group.key, total);
    const ImRect row(left, y, right, y + Scaled(56));
    const ImVec2 switch_at(row.Max.x - Scaled(12 + 52), row.GetCenter().y - Scaled(15));
    // Ends 8 short of the switch, so a press on the switch does not also fold the group.
    const ImRect fold_rect(row.Min, ImVec2(switch_at.x - Scaled(8), row.Max.y));
    const HitFlags fold = HitTargetById("##fold", fold_rect, true);
    ImGui::SetItemAllowOverlap();
    FillRect(row, fold.hovered ? 0x16ffffff : 0x0effffff, 10);
    StrokeRect(row, 0x14ffffff, 10, 1);
    DrawIcon(open ? Icon::kChevronDown : Icon::kChevronRight,
             ImVec2(row.Min.x + Scaled(16), row.GetCenter().y - Scaled(9)), 18,
             colour::kTextPrimary, 2.2f, false);
    const std::string on_text = Cut(
        Format(texts_[435], static_cast<int>(group.on_count), static_cast<int>(group.rows.size())),
        64);
    const TextStyle on_style{kSourceSansRegular, 13, 0};
    const float on_x = switch_at.x - Scaled(16) - MeasureText(on_style, on_text).x;
    DrawText(on_style, ImVec2(on_x, row.Min.y), kMuted, on_text, row.GetHeight());
    const TextStyle group_style{kSourceSansBold, 17, 0};
    const float heading_x = row.Min.x + Scaled(16 + 18 + 12);
    DrawText(group_style, ImVec2(heading_x, row.Min.y),
             group.has_for_this_game ? colour::kTextPrimary : kBody,
             Ellipsize(group_style, group.heading, on_x - Scaled(12) - heading_x), row.GetHeight());
    // A partly switched group shows as off. With 2 of 5 on, a press therefore turns the group on
    // and changes the other 3; with 5 of 5 on, it turns all of them off.
    bool all_on = group.on_count == group.rows.size();
    // Library switches wait for a pending scan, whose result replaces the library they act on.
    // Installed packages come from another list and stay usable.
    const bool group_enabled = group.installed_group || !scan_pending;
    if (ToggleSwitch("##group_on", switch_at, all_on, group_enabled)) {
      switched_group = &group;
      group_state = all_on;
    }
    if (fold.nav_focused) DrawFocusRing(fold_rect, 10);
    // Stored as a choice, which from now on outweighs the rule on the number of rows. The variable
    // open keeps its value, so the fold shows in the next frame.
    if (fold.pressed) dlc_group_open_[group.key] = !open;
    shown += Format("; group %s %s %s%s fold %s switch %s", group.heading.c_str(),
                    open ? "open" : "closed", on_text.c_str(), group_enabled ? "" : " (disabled)",
                    At(fold_rect.GetCenter()).c_str(),
                    At(ImVec2(switch_at.x + Scaled(26), switch_at.y + Scaled(15))).c_str());
    y += Scaled(56 + 8);

    if (open) {
      for (const DlcRow& r : group.rows) {
        // Unique within a group, because a group's rows all come from one source. It also stays
        // with the package when sorting moves the row.
        ImGui::PushID(static_cast<int>(r.index));
        const float row_left = left + Scaled(24);
        const float row_width = right - row_left;
        std::vector<std::pair<const char*, uint32_t>> notes;
        if (!r.for_this_game) notes.push_back({texts_[420], kRed});
        if (r.in_library_folder) notes.push_back({texts_[426], kBody});
        const TextStyle note_style{kSourceSansRegular, 13, 0};
        // The notes start under the name, 72 from the row's left edge (margin 14, tile 44, gap
        // 14), and end 14 before its right edge.
        const float note_width = row_width - Scaled(72 + 14);
        float notes_height = 0;
        // Measured before anything is drawn, since the row's background needs its full height
        // first: 68 without notes, and each note adds its wrapped height and 12.
        for (const auto& [text, c] : notes)
          notes_height +=
              DrawWrappedText(note_style, ImVec2(), note_width, 1.4f, c, text, false) + Scaled(12);
        const ImRect package(row_left, y, right, y + Scaled(12 + 44 + 12) + notes_height);
        FillRect(package, 0x0affffff, 10);
        StrokeRect(package, 0x14ffffff, 10, 1);
        const ImRect tile(package.Min.x + Scaled(14), package.Min.y + Scaled(12),
                          package.Min.x + Scaled(14 + 44), package.Min.y + Scaled(12 + 44));
        FillRect(tile, r.on ? 0xff111b30 : 0x0affffff, 8);
        DrawSvgIcon(kNoteSvg, ImVec2(tile.Min.x + Scaled(11), tile.Min.y + Scaled(11)), 22,
                    r.on ? colour::kAccent : kMuted, 1.8f);
        const float middle = tile.GetCenter().y;
        float switch_x = package.Max.x - Scaled(12 + 52);
        std::string extra;
        if (!r.from_library) {
          // Rows not from the library are made only from installed_dlc_, which has not changed
          // since the groups were built, so the value is present and the index in range.
          const InstalledDlc& p = (*installed_dlc_)[r.index];
          // Removal takes two presses on the same package. The first stores its folder name here
          // and turns the button into its confirming form; pressing another package's button moves
          // the confirmation there.
          const bool confirming = dlc_remove_confirm_ == p.folder_name;
          const char* label = texts_[confirming ? 312 : 311];
          const TextStyle remove_text{kSourceSansBold, 14, 0};
          const float remove_width =
              Scaled(14 + 16 + 8) + MeasureText(remove_text, label).x + Scaled(14);
          const ImRect remove(package.Max.x - Scaled(12) - remove_width, middle - Scaled(20),
                              package.Max.x - Scaled(12), middle + Scaled(20));
          const HitFlags hit = HitTargetById("##remove", remove, true);
          const uint32_t fill = confirming ? colour::kAccent : 0xb30d0a0a;
          FillRect(remove, hit.hovered ? Brighten(fill) : fill, 8);
          StrokeRect(remove, confirming ? colour::kAccent : 0x29ffffff, 8, 1);
          const uint32_t ink = confirming ? kDarkInk : colour::kTextPrimary;
          DrawIcon(Icon::kTrash, ImVec2(remove.Min.x + Scaled(14), middle - Scaled(8)), 16, ink,
                   2.0f, false);
          DrawText(remove_text, ImVec2(remove.Min.x + Scaled(14 + 16 + 8), remove.Min.y), ink,
                   label, remove.GetHeight());
          if (hit.nav_focused) DrawFocusRing(remove, 8);
          if (hit.pressed) remove_pressed = p.folder_name;
          // On installed rows the switch moves left to make room for the removal button; the
          // name's room below is reckoned from this final position.
          switch_x = remove.Min.x - Scaled(14 + 52);
          extra = Format(" remove%s %s", confirming ? " (confirm)" : "",
                         At(remove.GetCenter()).c_str());
        }
        bool on = r.on;
        const bool row_enabled = !r.from_library || !scan_pending;
        if (ToggleSwitch("##on", ImVec2(switch_x, middle - Scaled(15)), on, row_enabled)) {
          switched_row = &r;
          switched_state = on;
        }
        const TextStyle name_style{kSourceSansBold, 16, 0};
        const TextStyle size_style{kSourceSansRegular, 13, 0};
        const float name_x = tile.Max.x + Scaled(14);
        const float room = switch_x - Scaled(14) - name_x;
        std::string size_line = FormatDlcSize(r.size, separator);
        if (r.from_library) size_line += std::string(" \xc2\xb7 ") + texts_[425];
        const float pair = LineHeight(name_style) + Scaled(2) + LineHeight(size_style);
        DrawText(name_style, ImVec2(name_x, middle - pair / 2), r.on ? colour::kTextPrimary : kBody,
                 Ellipsize(name_style, r.name, room));
        DrawText(size_style, ImVec2(name_x, middle - pair / 2 + LineHeight(name_style) + Scaled(2)),
                 kMuted, Ellipsize(size_style, size_line, room));
        // Starts 64 down, so the last note ends 16 above the row's lower edge: the row's height is
        // 68 plus the notes, and the last note's gap of 12 is included in them.
        float note_y = package.Min.y + Scaled(64);
        for (const auto& [text, c] : notes) {
          note_y += DrawWrappedText(note_style, ImVec2(name_x, note_y), note_width, 1.4f, c, text) +
                    Scaled(12);
        }
        // The log names the first rows; a large open group would fill it.
        if (rows_logged < kRowsLogged) {
          // The name is printed by its length, so it needs no closing zero.
          shown += Format("; row %.*s %s%s%s%s switch %s%s", static_cast<int>(r.name.size()),
                          r.name.data(), r.on ? "on" : "off", row_enabled ? "" : " (disabled)",
                          r.for_this_game ? "" : " (not made for this game)",
                          r.in_library_folder ? " (also in the folder)" : "",
                          At(ImVec2(switch_x + Scaled(26), middle)).c_str(), extra.c_str());
        } else if (rows_logged == kRowsLogged) {
          // Added once, at the row after the fortieth; the counter then moves past the limit and
          // later rows add nothing.
          shown += "; \xe2\x80\xa6";
        }
        ++rows_logged;
        y = package.Max.y + Scaled(8);
        ImGui::PopID();
      }
      y += Scaled(6);
    }
    ImGui::PopID();
  }
  // Hand-placed drawing does not tell ImGui how tall the content is. The dummy item spans it from
  // the start, which gives the scroll area its range; the height is at least 1.
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x, start_y));
  ImGui::Dummy(ImVec2(1.0f, std::max(1.0f, y - start_y)));
  EndScrollArea();

  // What the player did, once the list is drawn.
  if (switched_row != nullptr) changes.push_back({switched_row, switched_state});
  if (switched_group != nullptr) {
    // Only rows that differ from the wanted state become changes, so packages already in it are
    // not written again.
    for (const DlcRow& r : switched_group->rows)
      if (r.on != group_state) changes.push_back({&r, group_state});
  }
  bool installed_changed = false;
  for (const Change& change : changes) {
    if (change.row->from_library) {
      if (dlc_library_)
        SetDlcPackageOn(program_folder_, *dlc_library_, change.row->index, change.state);
    } else {
      installed_changed = true;
      InstalledDlc& p = (*installed_dlc_)[change.row->index];
      // The shown state changes only if the switch was carried out, and the listing started below
      // then brings in what is really installed.
      if (SetInstalledDlcOn(program_folder_, p.folder_name, change.state)) p.enabled = change.state;
    }
  }
  if (!changes.empty()) {
    LogLine("DLC page: %zu packages turned %s", changes.size(),
            changes.front().state ? "on" : "off");
    RequestRedraw();
  }
  // Only the installed packages are listed again; library switches act on dlc_library_ directly
  // and start no scan.
  if (installed_changed) {
    dlc_tasks_started_ = true;
    StartInstalledListing();
  }
  // This removal runs at once on the frame's thread, unlike the removal of all the copies.
  // Afterwards both tasks run again, since library entries also name their installed copies and
  // may now have to appear as rows of their own.
  if (remove_pressed) {
    if (dlc_remove_confirm_ == *remove_pressed) {
      LogLine("DLC page: removing %s", remove_pressed->c_str());
      RemoveInstalledDlc(program_folder_, *remove_pressed);
      dlc_remove_confirm_.clear();
      dlc_tasks_started_ = true;
      StartInstalledListing();
      StartDlcScan();
    } else {
      dlc_remove_confirm_ = *remove_pressed;
    }
    RequestRedraw();
  }
  return shown;
}

// [SECTION] Removal dialog

void App::DlcFreeDialog() {
  // dlc_free_popup_open_ is false only until the dialog's first drawn frame is over, so the popup
  // is opened once and not again in each frame.
  if (!dlc_free_popup_open_) ImGui::OpenPopup("##dlc_free");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The popup window covers the whole viewport and is itself invisible; the veil and the card are
  // drawn inside it. ImGui's own dimming is made transparent below so that the two do not add up.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, 0u);
  if (ImGui::BeginPopupModal("##dlc_free", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    FillRect(ImRect(viewport->Pos,
                    ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)),
             WithAlpha(colour::kWindowBackground, 0.82f), 0);
    // Read again in each frame, so the count and size in the text follow a scan that ends while
    // the dialog is open.
    const int64_t n = dlc_library_ ? dlc_library_->CopyCount() : 0;
    const uint64_t b = dlc_library_ ? dlc_library_->CopyBytes() : 0;
    const std::string size = FormatDlcSize(b, texts_[kDecimalSeparatorText]);
    const std::string game_folder = PathToUtf8(TitleContentFolder(program_folder_).parent_path());
    const TextStyle title_style{kOswaldBold, 28, 0};
    const TextStyle body_style{kSourceSansRegular, 15, 0};
    const std::string body =
        Cut(Format(texts_[431], static_cast<int>(n), size.c_str(), game_folder.c_str()), 1024);
    // Title and body are measured first, because the card's height and its centred corner depend
    // on how they wrap. The width of 544 is the card's 600 less 28 on each side, and the drawing
    // calls must use the same values.
    const float title_height = DrawWrappedText(title_style, ImVec2(), Scaled(544), 1.15f,
                                               colour::kTextPrimary, texts_[430], false);
    const float body_height =
        DrawWrappedText(body_style, ImVec2(), Scaled(544), 1.5f, kMuted, body, false);
    const ImVec2 card_size(
        Scaled(600), Scaled(28) + title_height + Scaled(12) + body_height + Scaled(28 + 50 + 28));
    // Adding a half and rounding down puts the corner on whole pixels, so the card's thin outline
    // is not smeared over two.
    const ImVec2 corner(std::floor((viewport->Size.x - card_size.x) / 2 + viewport->Pos.x + 0.5f),
                        std::floor((viewport->Size.y - card_size.y) / 2 + viewport->Pos.y + 0.5f));
    const ImRect card(corner, ImVec2(corner.x + card_size.x, corner.y + card_size.y));
    FillRect(card, 0xff1a1717, 16);
    StrokeRect(card, 0xff352e2e, 16, 1);
    DrawWrappedText(title_style, ImVec2(corner.x + Scaled(28), corner.y + Scaled(28)), Scaled(544),
                    1.15f, colour::kTextPrimary, texts_[430]);
    const float body_y = corner.y + Scaled(28) + title_height + Scaled(12);
    DrawWrappedText(body_style, ImVec2(corner.x + Scaled(28), body_y), Scaled(544), 1.5f, kMuted,
                    body);
    const PromptButtonStyle cancel_style{
        kPromptButtonDark, 'B', {kSourceSansSemiBold, 16, 0}, 50, 24, 10, 24, 10};
    const PromptButtonStyle delete_style{
        kPromptButtonRedOutline, 0, {kSourceSansSemiBold, 16, 0}, 50, 24, 10, 24, 10};
    const float buttons_y = body_y + body_height + Scaled(28);
    const float delete_width = PromptButtonWidth(delete_style, texts_[432]);
    const float cancel_width = PromptButtonWidth(cancel_style, texts_[235]);
    // Placed from the right edge: the delete button first, then cancel 12 to its left, so both
    // adapt to the length of the translated labels.
    const ImVec2 delete_at(card.Max.x - Scaled(28) - delete_width, buttons_y);
    const ImVec2 cancel_at(delete_at.x - Scaled(12) - cancel_width, buttons_y);
    // In the first frame the focus goes to cancel, so a confirming press made without looking does
    // not delete anything.
    if (!dlc_free_popup_open_) RequestFocus(ImGui::GetID("##dlc_free_cancel"), true);
    const bool cancel_pressed =
        PromptButton("##dlc_free_cancel", cancel_at, cancel_style, texts_[235]).pressed;
    const bool delete_pressed =
        PromptButton("##dlc_free_delete", delete_at, delete_style, texts_[432]).pressed;
    bool confirmed = false;
    bool cancelled = false;
    if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false) ||
        PadButtonPressed(PadButton::kFaceRight)) {
      // A press on the delete button in the same frame as Escape or the pad's right face button
      // counts as a confirmation; otherwise those two cancel.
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
    // Logged in the first frame only, and after the layout, since the click points are not known
    // earlier.
    if (!dlc_free_popup_open_) {
      LogLine("DLC page: removal dialog: %s; cancel %s, delete %s", body.c_str(),
              At(ImVec2(cancel_at.x + cancel_width / 2, buttons_y + Scaled(25))).c_str(),
              At(ImVec2(delete_at.x + delete_width / 2, buttons_y + Scaled(25))).c_str());
    }
    dlc_free_popup_open_ = true;
    if (confirmed) {
      // Without a library, or with a removal still running, a confirmation only closes the dialog.
      // Assigning over a running std::async future would also hold up the frame until that task
      // had ended.
      if (dlc_library_ && !dlc_free_task_.valid()) {
        LogLine("DLC: deleting %d extracted copies (%s), confirmed", static_cast<int>(n),
                size.c_str());
        // The previous result goes away now, so it does not stand on the page as if it belonged to
        // this removal.
        dlc_free_message_.clear();
        const fs::path root = program_folder_;
        // The task works on a copy, because PollDlc may replace dlc_library_ while the deletion is
        // running.
        DlcLibrary library = *dlc_library_;
        dlc_free_task_ = std::async(std::launch::async, [root, library = std::move(library)] {
          return FreeDlcCopies(root, library);
        });
      }
    } else if (cancelled) {
      LogLine("DLC page: removal dialog cancelled");
    }
    // Both flags are cleared together: the first stops DlcPage from calling this function, the
    // second lets the next request open the popup, set the focus and log anew. The popup has to be
    // closed between its begin and end.
    if (confirmed || cancelled) {
      dlc_free_requested_ = false;
      dlc_free_popup_open_ = false;
      ImGui::CloseCurrentPopup();
      RequestRedraw();
    }
    ImGui::EndPopup();
  }
  // The colour and the three style values were pushed whether or not the popup was drawn, so they
  // are taken back outside the condition; EndPopup belongs only to a successful begin.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace launcher
