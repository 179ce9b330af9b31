// What the hooks hand the renderer's diagnostics: the call trace and the draw
// observer.  Each Initialize returns whether that part is on; the hooks call
// the rest only while it is.
#pragma once

#include <cstdint>

#include "duv/ppc_context.h"

namespace duv::system {
class IGraphicsSystem;
}

namespace cindral {

struct Profile;
struct TrackedCall;
class StateTracker;

namespace trace {
bool Initialize(const Profile& profile);
// Every hooked call, nested ones too; `other_thread`: not the presenting one.
void BeforeCall(uint8_t kind, const PPCContext& ctx, const uint8_t* base, bool nested,
                bool other_thread);
void AfterCall(uint8_t kind, const PPCContext& ctx, const uint8_t* base);
void OnFrameEnd(uint32_t frame);
}  // namespace trace

namespace observer {
bool Initialize(const Profile& profile, duv::system::IGraphicsSystem* graphics_system);
// Every call the state tracker reports, before the capture sees it.
void OnDraw(const TrackedCall& call, const StateTracker& tracker);
void OnFrameEnd(uint32_t frame);
// The program ends: a verification under way is dropped, its observer removed.
void Shutdown();
}  // namespace observer

}  // namespace cindral
