// Which controller plays for whom: the first controller to press a button
// when the game starts plays with the profile, and a slot played on another
// kind of controller is asked for its kind again outside a song.
#pragma once

namespace tamba {

// The primary press window, once per pass of the game's main loop (the quit
// prompt's hook calls it) with whether a game dialog is open.
void UpdatePressWindow(bool dialog_open);
enum class PressWindow { kNotOpened, kOpen, kPaused, kFinished };
PressWindow PressWindowState();
// Back to "not opened yet", as at the start of a run.
void ResetPressWindowForTesting();

}  // namespace tamba
