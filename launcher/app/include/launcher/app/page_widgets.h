// The profile games page's achievement card, and (from the profiles' page
// side) the pieces the profile pages share with the achievements page.
// Main thread, inside a frame.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/profiles/page/achievement_widgets.h"
#include "launcher/shell/presenter.h"

namespace launcher {

class App;
struct Achievement;

// One achievement row of the profile games page with its pin star; true when
// the player asked to pin or unpin it (the star, or the card activated by
// keyboard or pad while it can be pinned).
bool ProfileAchievementCard(App& app, const ImRect& rect, const Achievement& achievement,
                            UiTexture texture, bool pinned, bool can_pin);

}  // namespace launcher
