// Cindral, the native renderer: its front door for the game program.
//
// [SECTION] Start        Initialize, VersionText
// [SECTION] State        what the game fixes read
// [SECTION] Views        entry points for game hooks that mark views
// [SECTION] Set-up       what start-up (and tests) hand the hooks
#pragma once

#include <filesystem>

namespace duv::system {
class IGraphicsSystem;
}
namespace duv::ui {
class Window;
}

namespace cindral {

struct Profile;

// [SECTION] Start
// Starts the trace, the observer and the renderer as their options say, and
// decides whether the hooked calls are followed at all.  Called once, when
// the runtime is ready and before the game's main thread runs.
void Initialize(const Profile& profile, duv::system::IGraphicsSystem* graphics_system,
                duv::ui::Window* window, const std::filesystem::path& storage_root);
const char* VersionText();
// Stops the renderer's thread and lets go of guest memory.  Called once the
// game's threads are done, before the window and the runtime go (the
// renderer presents into one and watches the other).  False when the
// renderer's thread did not stop and still uses both: the caller then ends
// the process at once, releasing nothing.
bool Shutdown();

// [SECTION] State
bool RendererOn();
// The factor the renderer widens the game's cameras by; 1.0 while it is off.
double CameraWideningFactor();

// [SECTION] Views
// Each queues its view command while the renderer is on.
void OnViewWidened(bool flag);
void OnBeginView(const float* matrix);  // 16 floats, or null
void OnEndViewGeometry();

// [SECTION] Set-up
// The hooks' switches and state tracker, as Initialize sets them from the
// three parts' start: a tracker when the renderer or the observer is on,
// `hooks_needed` when any is.  Also restarts the frame count.
void StartHooks(const Profile& profile, bool trace_on, bool observer_on, bool renderer_on);
// Set by renderer start-up.
void SetCameraWideningFactor(double factor);

}  // namespace cindral
