// The user's trash: deleting with undo.
//   Linux -> the freedesktop trash: $XDG_DATA_HOME/Trash for the home volume,
//            <mount point>/.Trash-<uid> for items on another volume.
#pragma once

#include <filesystem>

#include "platform/files.h"

namespace platform {

// Moves a file or a whole folder tree into the trash, from where the user can
// restore it.  On failure nothing has moved and `message` says why; the item
// is never deleted outright in place of a move.
FileResult MoveToTrash(const std::filesystem::path& path);

}  // namespace platform
