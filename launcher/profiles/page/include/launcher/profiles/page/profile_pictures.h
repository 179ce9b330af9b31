// The profile pages' own line pictures: the star that pins an achievement
// (the profile games page) and this game's stroke icon on its tile (the
// profile page's My games), each with the size and stroke it is drawn at.
#pragma once

#include <string_view>

#include "launcher/shell/icons.h"

namespace launcher {

// This game's stroke icon: its path data in the shared store's record, which
// the other games' launchers show too.
inline constexpr std::string_view kThisGameIcon =
    "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/>"
    "<path d='M12 6.5l1.2 2.6 2.8.3-2.1 1.9.6 2.8-2.5-1.4-2.5 1.4.6-2.8-2.1-1.9 2.8-.3z'/>";

// A game's tile on its card (points), and its stroke icon on it: 0.52 of
// the side, 2 units wide.
inline constexpr float kGameTileSide = 72.0f;
inline constexpr float kGameTileIconShare = 0.52f;
inline constexpr float kGameTileIconStroke = 2.0f;
inline constexpr LinePicture kThisGameTilePicture{kThisGameIcon, kGameTileIconShare* kGameTileSide,
                                                  kGameTileIconStroke};

// The pin star of an achievement card: thin, and bold when pinned.
inline constexpr std::string_view kStarDrawing =
    "<path d='M12 3.2l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 17l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z'/>";
inline constexpr LinePicture kStarPicture{kStarDrawing, 18.0f, 1.8f};
inline constexpr LinePicture kPinnedStarPicture{kStarDrawing, 18.0f, 3.0f};

}  // namespace launcher
