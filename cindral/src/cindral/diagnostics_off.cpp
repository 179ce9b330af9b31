// The trace and the observer while the diagnostics are not built: both off.
#include "cindral/diagnostics.h"

namespace cindral {

namespace trace {
bool Initialize(const Profile&) {
  return false;
}
void BeforeCall(uint8_t, const PPCContext&, const uint8_t*, bool, bool) {}
void AfterCall(uint8_t, const PPCContext&, const uint8_t*) {}
void OnFrameEnd(uint32_t) {}
}  // namespace trace

namespace observer {
bool Initialize(const Profile&, duv::system::IGraphicsSystem*) {
  return false;
}
void OnDraw(const TrackedCall&, const StateTracker&) {}
void OnFrameEnd(uint32_t) {}
}  // namespace observer

}  // namespace cindral
