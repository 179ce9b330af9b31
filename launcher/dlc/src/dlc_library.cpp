// dlc_library.txt, the scan of the DLC folder, content_packages.txt and the
// removal of extracted copies.
#include "launcher/dlc/dlc_library.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>

#include "dlc_files.h"
#include "launcher/dlc/installed_dlc.h"
#include "launcher/dlc/package_reader.h"
#include "launcher/game_files/package_key.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "platform/file_handle.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace dlc_detail;

constexpr std::string_view kContentPackagesHead =
    "# Written by the launcher's DLC page: the packages of ";
constexpr std::string_view kContentPackagesTail = " turned on for this game, read where they are.";

// [SECTION] Scan steps

struct InstalledFolder {
  std::string name;
  fs::path path;
  std::string header_name;  // lower case; empty without a readable header
  // Set once a package claims the folder, so that one folder is not counted as the copy of two
  // packages.
  bool matched = false;
};

// Looks in both the title's content folder and the folder for disabled DLC. Only directories
// count, and one without a readable header is still listed, since FindCopies can match it by
// folder name.
std::vector<InstalledFolder> ListInstalledFolders(const fs::path& root) {
  std::vector<InstalledFolder> folders;
  for (const fs::path& parent : {TitleContentFolder(root), DisabledDlcFolder(root)}) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) continue;  // a folder that is missing gives no installed folders
    // The error code is tested along with the end, so a failed step stops the walk of this parent;
    // the folders found until then are kept and the error is logged below.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (!it->is_directory(kind)) continue;
      InstalledFolder folder;
      folder.path = it->path();
      folder.name = PathText(it->path().filename());
      std::array<uint8_t, 264> header;
      // The header is used only when all 264 bytes arrived, because the array starts
      // uninitialised. The name is the 256 bytes of big-endian UTF-16 after the first 8, at most
      // 128 code units.
      if (ReadPrefix(DlcHeaderPath(root, it->path().filename()), header.data(), header.size()) ==
          header.size()) {
        folder.header_name = LowerAscii(Utf16BeToUtf8(header.data() + 8, 256));
      }
      folders.push_back(std::move(folder));
    }
    if (ec)
      LogLine("DLC: %s could not be read to its end: %s", PathText(parent).c_str(),
              ec.message().c_str());
  }
  return folders;
}

// Reads a candidate file as a package; false when it is none (or one of
// another content type).
bool ReadPackage(const fs::directory_entry& entry, uint64_t file_size, PackageHeader& header,
                 std::vector<std::string>& root_names) {
  const fs::path& path = entry.path();
  const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kReadNoWait);
  if (!file.IsOpen()) return false;
  std::array<uint8_t, kPackageHeaderBytes> bytes;
  size_t got = 0;
  // Short reads are continued at the offset reached. A file that ends early leaves `got` below the
  // header size, which the checks below rely on.
  while (got < bytes.size()) {
    const int64_t n = platform::ReadSomeAt(file, bytes.data() + got, bytes.size() - got, got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bool package = false;
  if (got == bytes.size() && ParsePackageHeader(bytes, header)) {
    // The callback reports success only when the whole requested range was read, so the table
    // reader never takes a partly filled buffer for a full one.
    const PackageFileTable table = ReadPackageFileTable(
        header, file_size, [&file](uint64_t offset, uint8_t* out, size_t size) {
          size_t done = 0;
          while (done < size) {
            const int64_t n = platform::ReadSomeAt(file, out + done, size - done, offset + done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
          }
          return true;
        });
    // A problem in the file table does not reject the package: the root names found before it
    // still go to the caller.
    if (!table.problem.empty() && header.content_type == kDlcContentType)
      LogLine("DLC: %s: %s; read as far as that", PathText(path).c_str(), table.problem.c_str());
    root_names = std::move(table.root_names);
    package = header.content_type == kDlcContentType;
  } else if (got >= 4 && HasPackageMagic(std::span<const uint8_t>(bytes.data(), got))) {
    // Only a file that begins with the package magic is worth a log line here; other files in the
    // folder are passed over silently.
    LogLine("DLC: %s: the package's header is cut short (%zu bytes); left out",
            PathText(path).c_str(), got);
  }
  return package;
}

// Elements are joined with a backslash whatever separator the path uses, giving for example "a\b"
// for a file b in subfolder a. The on= and off= entries are compared with this text exactly, so
// changing its form would lose the stored choices.
std::string RelativePath(const fs::path& path, const fs::path& folder) {
  std::string joined;
  for (const fs::path& element : path.lexically_relative(folder)) {
    if (!joined.empty()) joined.push_back('\\');
    joined += PathText(element);
  }
  return joined;
}

// Works in two passes: first by file name against folder name, then by display name for packages
// still without a copy. content_sizes[i] belongs to packages[i], so this must run before the
// packages are sorted.
void FindCopies(std::vector<DlcLibraryEntry>& packages, const std::vector<uint64_t>& content_sizes,
                std::vector<InstalledFolder>& folders) {
  for (DlcLibraryEntry& package : packages) {
    const std::string name = LowerAscii(PathText(package.path.filename()));
    for (InstalledFolder& folder : folders) {
      // Case is ignored for ASCII letters only. A folder already claimed is skipped, so two
      // packages with the same file name in different subfolders cannot share one copy.
      if (folder.matched || LowerAscii(folder.name) != name) continue;
      folder.matched = true;
      package.copy_name = folder.name;
      package.copy_bytes = FolderBytes(folder.path);
      break;
    }
  }
  // Counts cover all packages and folders, including those matched in the first pass, so a name
  // that occurs twice stays ambiguous even after one of its holders has been matched.
  std::map<std::string, int> package_names, header_names;
  for (const DlcLibraryEntry& package : packages)
    ++package_names[LowerAscii(package.display_name)];
  for (const InstalledFolder& folder : folders)
    ++header_names[folder.header_name];
  for (size_t i = 0; i < packages.size(); ++i) {
    DlcLibraryEntry& package = packages[i];
    if (!package.copy_name.empty() || package.display_name.empty()) continue;
    const std::string name = LowerAscii(package.display_name);
    // A display name is weaker evidence than a file name, so it counts only when exactly one
    // package and one installed folder carry it.
    if (package_names[name] != 1 || header_names[name] != 1) continue;
    const auto folder = std::find_if(folders.begin(), folders.end(), [&](const InstalledFolder& f) {
      return f.header_name == name;
    });
    if (folder == folders.end() || folder->matched) continue;
    const uint64_t bytes = FolderBytes(folder->path);
    const uint64_t content = content_sizes[i];
    // The folder must hold between 95 and 100 percent of the package's content size. For 1000000
    // bytes of content, 950000 to 1000000 bytes are accepted. Dividing before multiplying avoids
    // overflow; the remainder it drops only lowers the bound slightly.
    if (content / 100 * 95 <= bytes && bytes <= content) {
      folder->matched = true;
      package.copy_name = folder->name;
      package.copy_bytes = bytes;
    }
  }
}

}  // namespace

// [SECTION] The library file

std::string DlcLibraryFileText(const DlcLibraryFile& record) {
  std::string text(kDlcLibraryComment);
  text += "\r\nfolder=";
  text += PathText(record.folder);
  text += "\r\n";
  for (const auto& [key, entries] :
       {std::pair{"on=", &record.on_paths}, std::pair{"off=", &record.off_paths}}) {
    for (const std::string& entry : *entries) {
      // Written out, such an entry would be read back as separate lines, and its stored choice
      // would no longer name the same path.
      if (HasLineBreak(entry)) continue;
      text += key;
      text += entry;
      text += "\r\n";
    }
  }
  return text;
}

// Lines that start with none of the three keys are ignored. When folder= occurs more than once,
// the last one wins.
DlcLibraryFile ParseDlcLibraryFile(std::string_view text) {
  DlcLibraryFile record;
  ForEachLine(text, [&record](std::string_view line) {
    if (line.starts_with("folder=")) {
      // As the path in UTF-16 would be: cut at a zero byte.
      std::string_view folder = line.substr(7);
      record.folder = TextPath(folder.substr(0, folder.find('\0')));
    } else if (line.starts_with("on=")) {
      record.on_paths.emplace(line.substr(3));
    } else if (line.starts_with("off=")) {
      record.off_paths.emplace(line.substr(4));
    }
  });
  return record;
}

// The limit is raised to 64 MiB from ReadText's default of 1 MiB. An unreadable file gives an
// empty record, which the scan treats as no DLC folder chosen. The lock is not taken here; callers
// that write the record back hold it.
DlcLibraryFile ReadDlcLibraryFile(const fs::path& launcher_folder) {
  return ParseDlcLibraryFile(ReadText(DlcLibraryPath(launcher_folder), 64u << 20));
}

// A failed write is only logged, so callers do not learn of it.
void WriteDlcLibraryFile(const fs::path& launcher_folder, const DlcLibraryFile& record) {
  const fs::path path = DlcLibraryPath(launcher_folder);
  if (!ReplaceTextFile(path, DlcLibraryFileText(record)))
    LogLine("DLC: %s could not be written; it stays as it was", PathText(path).c_str());
}

fs::path DlcLibraryFolder(const fs::path& launcher_folder) {
  return ReadDlcLibraryFile(launcher_folder).folder;
}

// The file stores the folder on a single line, so a name with a line break is refused. True means
// that the name was accepted, not that the write succeeded.
bool SetDlcLibraryFolder(const fs::path& launcher_folder, const fs::path& folder) {
  if (HasLineBreak(PathText(folder))) {
    LogLine("DLC: a folder whose name holds a line break cannot be the DLC folder");
    return false;
  }
  // The lock covers both the read and the write, so on= and off= changes from another thread are
  // kept. The record's existing entries stay when the folder changes.
  std::lock_guard<std::mutex> hold(TextFilesLock());
  DlcLibraryFile record = ReadDlcLibraryFile(launcher_folder);
  record.folder = folder;
  WriteDlcLibraryFile(launcher_folder, record);
  return true;
}

// [SECTION] The library and its scan

int64_t DlcLibrary::ForThisGameCount() const {
  return std::count_if(packages.begin(), packages.end(),
                       [](const DlcLibraryEntry& p) { return p.for_this_game; });
}

int64_t DlcLibrary::CopyCount() const {
  return std::count_if(packages.begin(), packages.end(),
                       [](const DlcLibraryEntry& p) { return !p.copy_name.empty(); });
}

uint64_t DlcLibrary::CopyBytes() const {
  uint64_t total = 0;
  for (const DlcLibraryEntry& p : packages)
    total += p.copy_bytes;
  return total;
}

// The key is written in lower-case hex without leading zeros: 0x0012AB34 gives
// "cmanifest_12ab34.pak.xen". The scan compares this name exactly with the package's root names.
std::string ManifestName(uint32_t key) {
  char name[40];
  std::snprintf(name, sizeof name, "cmanifest_%x.pak.xen", static_cast<unsigned>(key));
  return name;
}

DlcLibrary ScanDlcLibrary(const fs::path& launcher_folder) {
  return ScanDlcLibrary(launcher_folder, IsKnownPackageKey);
}

// Walks the chosen folder, turns each readable DLC package into an entry, matches entries with
// installed folders, sorts them and rewrites the game's list. `known` may be null; then only the
// manifest test decides whether a package is for this game.
DlcLibrary ScanDlcLibrary(const fs::path& launcher_folder, KnownKeyTest known,
                          const DlcScanLimits& limits) {
  DlcLibrary library;
  const DlcLibraryFile file = ReadDlcLibraryFile(launcher_folder);
  library.folder = file.folder;
  // With no folder chosen, WriteContentPackages removes the game's list instead of writing one.
  if (library.folder.empty()) {
    WriteContentPackages(launcher_folder, library);
    return library;
  }
  std::error_code ec;
  // A folder that is chosen but cannot be found returns before the list is written, so the earlier
  // content_packages.txt stays in place.
  if (!fs::is_directory(library.folder, ec)) return library;
  library.folder_found = true;

  std::vector<uint64_t> content_sizes;
  fs::recursive_directory_iterator it(library.folder, fs::directory_options::skip_permission_denied,
                                      ec);
  uint64_t examined = 0;
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Every entry counts towards the limit, folders and unrelated files included. Reaching it ends
    // the walk, but the packages found so far are still processed.
    if (examined++ >= limits.most_entries) break;
    std::error_code kind;
    const fs::directory_entry& entry = *it;
    if (entry.is_directory(kind)) {
      // Links to folders are not entered; the iterator does not follow them.
      if (it.depth() >= limits.deepest_entry) it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(kind)) continue;
    std::error_code size_error;
    const uint64_t size = entry.file_size(size_error);
    // A file smaller than the header cannot be a package. One whose size cannot be read is still
    // tried: ReadPackage then gets UINT64_MAX as its size, and the entry records 0.
    if (!size_error && size < kPackageHeaderBytes) continue;
    PackageHeader header;
    std::vector<std::string> root_names;
    if (!ReadPackage(entry, size_error ? UINT64_MAX : size, header, root_names)) continue;
    const std::string path_text = PathText(entry.path());
    if (HasLineBreak(path_text)) {
      // The game's list holds one path per line.
      LogLine("DLC: %s: a package whose path holds a line break is left out",
              platform::SanitizeUtf8(path_text).c_str());
      continue;
    }
    DlcLibraryEntry package;
    package.path = entry.path();
    package.relative_path = RelativePath(entry.path(), library.folder);
    const std::string file_name = PathText(entry.path().filename());
    package.display_name =
        header.display_name.empty() ? platform::SanitizeUtf8(file_name) : header.display_name;
    package.title_id = header.title_id;
    package.title_name = header.title_name;
    package.file_size = size_error ? 0 : size;
    // The key comes from the header's key title, or from the file name when that is empty.
    const std::u16string key_title =
        header.key_title.empty() ? platform::Utf8ToUtf16Lossy(file_name) : header.key_title;
    // A package is for this game when its key is known or its root holds the manifest named after
    // the key. Such a package is on unless listed under off=; any other is off unless listed under
    // on=.
    const uint32_t key = PackageKey(key_title);
    package.for_this_game =
        (known != nullptr && known(key)) ||
        std::find(root_names.begin(), root_names.end(), ManifestName(key)) != root_names.end();
    package.turned_on = package.for_this_game ? !file.off_paths.contains(package.relative_path)
                                              : file.on_paths.contains(package.relative_path);
    library.packages.push_back(std::move(package));
    // Pushed together with the package so that both vectors keep the same indexes for FindCopies.
    content_sizes.push_back(header.content_size);
  }
  if (ec) {
    LogLine("DLC: the walk of %s ended early: %s", PathText(library.folder).c_str(),
            ec.message().c_str());
  }

  // The order matters from here on. FindCopies pairs packages with content_sizes by index, so it
  // precedes the sort, and the list is written last because it leaves out packages that have a
  // copy.
  std::vector<InstalledFolder> installed = ListInstalledFolders(launcher_folder);
  FindCopies(library.packages, content_sizes, installed);
  std::stable_sort(library.packages.begin(), library.packages.end(),
                   [](const DlcLibraryEntry& a, const DlcLibraryEntry& b) {
                     return a.display_name < b.display_name;
                   });
  WriteContentPackages(launcher_folder, library);
  return library;
}

// [SECTION] The game's list

std::string ContentPackagesText(const DlcLibrary& library) {
  std::string text(kContentPackagesHead);
  text += PathText(library.folder);
  text += kContentPackagesTail;
  text += "\r\n";
  for (const DlcLibraryEntry& package : library.packages) {
    // A package with an extracted copy is left out of the list even when it is turned on.
    if (!package.turned_on || !package.copy_name.empty()) continue;
    const std::string path = PathText(package.path);
    if (HasLineBreak(path)) continue;
    text += path;
    text += "\r\n";
  }
  return text;
}

// Without a chosen folder the list is deleted, and a file that is already absent is no error.
// Otherwise the text is built from the library in memory, so turned_on and copy_name must be up to
// date before the call.
void WriteContentPackages(const fs::path& launcher_folder, const DlcLibrary& library) {
  const fs::path path = ContentPackagesPath(launcher_folder);
  if (library.folder.empty()) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return;
  }
  if (!ReplaceTextFile(path, ContentPackagesText(library)))
    LogLine("DLC: %s could not be written; it stays as it was", PathText(path).c_str());
}

// `index` counts in the library's sorted order, so it must come from this same library object. An
// index past the end changes nothing.
void SetDlcPackageOn(const fs::path& launcher_folder, DlcLibrary& library, uint64_t index,
                     bool on) {
  if (index >= library.packages.size()) return;
  DlcLibraryEntry& package = library.packages[index];
  package.turned_on = on;
  {
    std::lock_guard<std::mutex> hold(TextFilesLock());
    DlcLibraryFile file = ReadDlcLibraryFile(launcher_folder);
    // Both entries are erased first, so a path never ends up in both sets. Only a departure from
    // the default is then stored: turning off a package for this game adds an off= line, and
    // turning it on again leaves no line at all.
    file.on_paths.erase(package.relative_path);
    file.off_paths.erase(package.relative_path);
    if (on && !package.for_this_game) file.on_paths.insert(package.relative_path);
    if (!on && package.for_this_game) file.off_paths.insert(package.relative_path);
    WriteDlcLibraryFile(launcher_folder, file);
  }
  // Runs after the lock is released and uses the library changed above, so the game's list follows
  // the new state even if the library file could not be written.
  WriteContentPackages(launcher_folder, library);
}

// [SECTION] Extracted copies

FreedDlc FreeDlcCopies(const fs::path& launcher_folder, const DlcLibrary& library) {
  // A copy that cannot be removed is left out of the totals and the loop goes on. The bytes are
  // those measured by the scan, and the library keeps its copy names, so a new scan is needed to
  // see the result.
  FreedDlc freed;
  for (const DlcLibraryEntry& package : library.packages) {
    if (package.copy_name.empty()) continue;
    if (RemoveInstalledDlc(launcher_folder, package.copy_name)) {
      ++freed.count;
      freed.bytes += package.copy_bytes;
    }
  }
  return freed;
}

}  // namespace launcher
