// The settings pages' own line pictures: the categories' pictures on their
// buttons (Game, Video, Graphics), with the size and stroke they are drawn
// at.
#pragma once

#include "launcher/shell/icons.h"

namespace launcher {

inline constexpr LinePicture kGameSettingsPicture{
    "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18", 20.0f,
    1.8f};
inline constexpr LinePicture kVideoSettingsPicture{"M3 5h18v12H3zM8 21h8M12 17v4", 20.0f, 1.8f};
inline constexpr LinePicture kGraphicsSettingsPicture{
    "M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5", 20.0f, 1.8f};

}  // namespace launcher
