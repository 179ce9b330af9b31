// The game's description for the renderer.
#pragma once

#include "cindral/profile.h"

namespace tamba {

// The one record of this game, filled on the first call and constant after;
// every call returns the same record.
const cindral::Profile& GameProfile();

}  // namespace tamba
