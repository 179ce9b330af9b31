// The "Compiling shaders" page drawn while the pipelines are prepared
// before Play: the title, what happens, the progress (a bar once the count
// is known, a spinner before), and the button that skips the rest.  The
// shell runs the preparation and draws the background under the page.
#pragma once

#include <imgui.h>

#include "launcher/game_files/pipelines.h"
#include "launcher/shell/page_shell.h"

namespace launcher {

// Draws the page over a window of `size`; true when the player asked to
// skip what is left.
bool PipelinesPage(PageShell& shell, const PreparationProgress& progress, ImVec2 size);

}  // namespace launcher
