#include "launcher/game_files/game_data.h"

namespace launcher {

namespace fs = std::filesystem;

fs::path FindGameDataRoot(const fs::path& folder, const fs::path& game_data_root) {
  if (!game_data_root.empty()) return game_data_root;
  const fs::path assets = folder / "assets";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(assets / "default.xex", ec))) return assets;
  return {};
}

bool GameDataPresent(const fs::path& folder, std::string_view command_line) {
  return !FindGameDataRoot(folder).empty() ||
         command_line.find("--game_data_root") != std::string_view::npos;
}

uint64_t FreeDiskSpace(const fs::path& folder) {
  std::error_code ec;
  // Windows' C++ library asks about the path's parent folder, which answers
  // for a folder that does not exist.
  if (!fs::exists(folder, ec)) return 0;
  const fs::space_info space = fs::space(folder, ec);
  if (ec) return 0;
  return static_cast<uint64_t>(space.available);
}

}  // namespace launcher
