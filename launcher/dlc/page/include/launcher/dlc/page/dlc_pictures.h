// The DLC page's own line picture: the note on a package's tile, with the
// size and stroke it is drawn at.
#pragma once

#include "launcher/shell/icons.h"

namespace launcher {

inline constexpr LinePicture kDlcNotePicture{
    "<path d='M9 18V5l11-2v13'/><circle cx='6' cy='18' r='3'/><circle cx='17' cy='16' r='3'/>",
    22.0f, 1.8f};

}  // namespace launcher
