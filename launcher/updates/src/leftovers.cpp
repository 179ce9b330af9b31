#include "launcher/updates/leftovers.h"

#include <string>
#include <system_error>
#include <vector>

#include "launcher/updates/install.h"
#include "platform/files.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace fs = std::filesystem;

constexpr uint64_t kLeftoversListLimit = uint64_t{1} << 20;

void CleanUpdateLeftovers(const fs::path& program_folder) {
  platform::RemoveTree(program_folder / kWorkingFolder);

  const fs::path list = program_folder / kLeftoversList;
  std::string text;
  // One short line per backup the updater could not delete.
  if (!platform::ReadTextFile(list, text, kLeftoversListLimit).ok) return;

  std::error_code ec;
  std::vector<std::string> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The list only ever names backups the updater made; anything else in it
    // (a damaged or edited file) is dropped without touching the disk.
    if (line.empty() || !platform::IsValidUtf8(line) || !IsSafeRelativePath(line) ||
        !IsBackupName(line) || IsProtectedPath(line)) {
      continue;
    }
    const fs::path path = program_folder / line;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) continue;
    fs::remove(path, ec);
    if (ec) kept.push_back(line);
  }

  if (kept.empty()) {
    fs::remove(list, ec);
    return;
  }
  std::string rewritten;
  for (const std::string& line : kept)
    rewritten += line + "\r\n";
  platform::ReplaceFileAtomically(list, rewritten);
}

}  // namespace launcher
