// The DLC page: the folder panel (the DLC folder's card, the notice about
// installed copies, choose and open), the list panel with its groups, and
// the removal dialog; and the three background tasks that feed it (the scan
// of the DLC folder, the listing of the installed packages and the removal
// of extracted copies), polled every frame without waiting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/dlc/dlc_library.h"
#include "launcher/dlc/installed_dlc.h"
#include "launcher/shell/page_shell.h"
#include "platform/desktop_chooser.h"

namespace launcher {

// [SECTION] Values

// A package size: "%.0f MB" (at least 1) below 1 GiB, else "%.1f GB", with
// the first character of `decimal_separator` for the point.
std::string FormatDlcSize(uint64_t bytes, std::string_view decimal_separator);

// One package of the list: a library package or an installed one.
struct DlcRow {
  bool from_library = false;
  uint64_t index = 0;     // in the library's packages or the installed list
  std::string_view name;  // into that package, valid for the frame
  uint64_t size = 0;
  bool on = false;
  bool for_this_game = false;
  bool in_library_folder = false;  // an installed copy of a library package
};

// One group of the list: a title's library packages, or the installed ones.
struct DlcGroup {
  uint64_t key = 0;  // the title id; 2^32 for the installed packages
  bool installed_group = false;
  std::string heading;
  std::map<std::string, int> title_counts;
  std::vector<DlcRow> rows;
  uint64_t on_count = 0;
  bool has_for_this_game = false;
};

DlcGroup& FindOrAddDlcGroup(std::vector<DlcGroup>& groups, uint64_t key);
// The groups in their order (the game's own, the installed copies, other
// titles' with a package for this game, the rest; then by heading), each
// with its rows sorted by name.
// The rows point into `library` and `installed` (either may be null).
std::vector<DlcGroup> BuildDlcGroups(const DlcLibrary* library,
                                     const std::vector<InstalledDlc>* installed,
                                     std::string_view installed_heading);
// The player's fold choice for the group, else open when the list has at
// most 12 rows.
bool DlcGroupOpen(const std::map<uint64_t, bool>& choices, uint64_t key, size_t total_rows);

// [SECTION] The page

class DlcPage {
 public:
  DlcPage() = default;
  DlcPage(const DlcPage&) = delete;
  DlcPage& operator=(const DlcPage&) = delete;

  void Draw(PageShell& shell, const ImRect& area);
  // Takes the tasks' finished results and starts what was asked for
  // meanwhile; every frame, before the page.
  void Poll(PageShell& shell);
  // The folder chooser: the desktop's, else the launcher's own.
  void ChooseFolder(PageShell& shell);
  // A folder chosen or dropped (a file stands for its folder): written to
  // the library file and searched.
  void SetFolder(PageShell& shell, const std::string& path_utf8);
  void StartScan(PageShell& shell);
  void StartInstalledListing(PageShell& shell);

  // How many scans and listings were started (not only asked for).
  int scans_started() const { return scans_started_; }
  int listings_started() const { return listings_started_; }
  bool scan_pending() const { return scan_.valid(); }
  bool listing_pending() const { return installed_task_.valid(); }
  const std::optional<DlcLibrary>& library() const { return library_; }

  // What one frame of the folder panel draws from.
  struct Folder;
  struct CardState;

 private:
  void OpenOwnFolderChooser(PageShell& shell);
  // The folder panel's parts, each adding what it shows to `shown` for the
  // log.
  float FolderHeading(PageShell& shell, const Folder& folder);
  void FolderNotice(PageShell& shell, Folder& folder);
  CardState FolderCardState(PageShell& shell, const Folder& folder) const;
  void FolderCard(PageShell& shell, Folder& folder, float card_top);
  void NoticeBox(PageShell& shell, Folder& folder);
  void FolderButtons(PageShell& shell, Folder& folder);
  // The list panel; what it shows, for the log.
  std::string List(PageShell& shell, const ImRect& panel, bool scan_pending);
  float ListHeading(PageShell& shell, const ImRect& panel, size_t total, std::string& shown);
  struct ListChanges;
  void GroupRow(PageShell& shell, const DlcGroup& group, float left, float right, float& y,
                size_t total, bool scan_pending, ListChanges& changes, std::string& shown);
  void PackageRow(PageShell& shell, const DlcRow& r, float left, float right, float& y,
                  bool scan_pending, ListChanges& changes, std::string& shown);
  void ApplyListChanges(PageShell& shell, const ListChanges& changes);
  void FreeDialog(PageShell& shell);

  std::shared_ptr<ChosenPath> folder_dialog_ = std::make_shared<ChosenPath>();
  std::future<DlcLibrary> scan_;
  std::optional<DlcLibrary> library_;
  bool rescan_pending_ = false;
  std::future<InstalledDlcListing> installed_task_;
  std::optional<std::vector<InstalledDlc>> installed_;
  bool installed_relist_pending_ = false;
  bool tasks_started_ = false;
  std::future<FreedDlc> free_task_;
  std::string free_message_;
  bool free_requested_ = false;
  bool free_popup_open_ = false;
  std::map<uint64_t, bool> group_open_;
  std::string remove_confirm_;
  std::string shown_logged_;               // what the page last showed, as logged
  std::filesystem::path scanning_folder_;  // as dlc_library.txt named it at the start
  int scans_started_ = 0;
  int listings_started_ = 0;
  // The desktop's folder chooser, asked first; the shell's stop flag ends a
  // pending wait when the launcher closes.
  std::future<platform::ChooserAnswer> desktop_chooser_;
};

}  // namespace launcher
