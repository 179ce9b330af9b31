// Where the game's files are: the `assets` folder beside the programs, which
// the first-run setup fills from the player's disc image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace launcher {

// The folder of the game's files.  `game_data_root` is the value of the
// `--game_data_root` command-line option (empty when not given); when given it
// is the result as it stands.  Otherwise `<folder>/assets` when it holds an
// entry named `default.xex`, else an empty path.
std::filesystem::path FindGameDataRoot(const std::filesystem::path& folder,
                                       const std::filesystem::path& game_data_root = {});

// Whether the first-run setup can be skipped: the game's files are in
// `<folder>/assets`, or `command_line` (the launcher's whole command line,
// program name included) mentions "--game_data_root" anywhere, letter case
// significant.  The option's value is left to the game program.
bool GameDataPresent(const std::filesystem::path& folder, std::string_view command_line);

// Bytes available to this user on the volume that holds `folder`; 0 when that
// cannot be determined (among others when `folder` does not exist).
uint64_t FreeDiskSpace(const std::filesystem::path& folder);

}  // namespace launcher
