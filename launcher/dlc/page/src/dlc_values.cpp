// The DLC page's values: package sizes and the list's groups.
#include <algorithm>
#include <cstdio>
#include <set>

#include "launcher/dlc/page/dlc_page.h"
#include "launcher/game_files/disc_image.h"

namespace launcher {
namespace {

// Bit 32 lies above the 32 bits that TitleIdText prints, so this key cannot equal a title id that
// fits in 32 bits.
constexpr uint64_t kInstalledGroupKey = uint64_t{1} << 32;

// A title id as "%08X".
std::string TitleIdText(uint64_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(key & 0xFFFFFFFFu));
  return text;
}

}  // namespace

// Units are binary, and anything below 1 MB shows as 1 MB, so 0 bytes gives "1 MB". From
// 1073741824 bytes on the text has one decimal: 1610612736 gives "1.5 GB".
std::string FormatDlcSize(uint64_t bytes, std::string_view decimal_separator) {
  const double value = static_cast<double>(bytes);
  char text[32];
  if (bytes < 1073741824ull) {
    std::snprintf(text, sizeof text, "%.0f MB", std::max(value / 1048576.0, 1.0));
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", value / 1073741824.0);
  }
  std::string result(text);
  // An empty separator keeps the point, and of a longer one only the first byte is used.
  const char separator = decimal_separator.empty() ? '.' : decimal_separator[0];
  std::replace(result.begin(), result.end(), '.', separator);
  return result;
}

// The reference points into the vector, so a later call that adds a group may invalidate it.
// BuildDlcGroups therefore looks the group up again for each row.
DlcGroup& FindOrAddDlcGroup(std::vector<DlcGroup>& groups, uint64_t key) {
  for (DlcGroup& group : groups)
    if (group.key == key) return group;
  DlcGroup group;
  group.key = key;
  groups.push_back(std::move(group));
  return groups.back();
}

// Either pointer may be null, which leaves out that source. Each row keeps its index in its own
// source vector, so it can still be traced back after the sorting below.
std::vector<DlcGroup> BuildDlcGroups(const DlcLibrary* library,
                                     const std::vector<InstalledDlc>* installed,
                                     std::string_view installed_heading) {
  std::vector<DlcGroup> groups;
  // The views point at strings owned by the library's packages, which stay unchanged while this
  // set is in use.
  std::set<std::string_view> copies;
  if (library) {
    for (const DlcLibraryEntry& p : library->packages)
      if (!p.copy_name.empty()) copies.insert(p.copy_name);
    for (size_t i = 0; i < library->packages.size(); ++i) {
      const DlcLibraryEntry& p = library->packages[i];
      // A package with an extracted copy gets no row of its own; the installed row whose folder
      // name is in `copies` carries the mark instead.
      if (!p.copy_name.empty()) continue;
      DlcGroup& group = FindOrAddDlcGroup(groups, p.title_id);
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
    // Names compare by bytes, so capitals come before small letters, and rows with equal names
    // keep their source order.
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
      for (const auto& [title, count] : group.title_counts) {
        if (count > best) {
          best = count;
          group.heading = title;
        }
      }
    } else {
      group.heading = TitleIdText(group.key);
    }
  }
  // The game's own title comes first, then the installed group, then groups with a package for
  // this game, then the rest. The installed test must stay ahead of the title test, which looks
  // only at the low 32 bits and would see 0 for the installed key.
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

// A stored choice wins over the row count. Without one, 12 rows in total leave the group open and
// 13 close it.
bool DlcGroupOpen(const std::map<uint64_t, bool>& choices, uint64_t key, size_t total_rows) {
  const auto chosen = choices.find(key);
  if (chosen != choices.end()) return chosen->second;
  return total_rows <= 12;
}

}  // namespace launcher
