// What the application object needs of the launcher's other parts (the
// controls, the profile pages, the game files and DLC) in its least form:
// enough for the Play page, the header and the game's supervision.  Each page drawn here shows
// nothing between the header and the footer.
#include <ctime>

#include "launcher/app/app.h"
#include "launcher/log.h"

namespace launcher {

// [SECTION] Controls and microphone

void App::CancelAssignment() {
  keybind_slot_ = -1;
  button_slot_ = -1;
  whammy_calibration_ = 0;
}
void App::CloseMicMeter() {
  mic_meter_open_ = false;
}
bool App::KeyCaptureEvent(const SDL_Event&) {
  return false;
}
bool App::ControlsEvent(const SDL_Event&) {
  return false;
}

// [SECTION] Profile pages


// [SECTION] Controls page

void App::ControlsPage(const ImRect&) {}

}  // namespace launcher
