// The capture: turns the guest Direct3D calls the hooks follow into render
// commands in the command ring, on the game's thread, under one mutex around
// taking, filling and publishing each slot.
//
// [SECTION] Set-up        what renderer start-up hands the capture
// [SECTION] Hooked calls  before and after each followed call
// [SECTION] Frames and views
#pragma once

#include <cstdint>

#include "duv/ppc_context.h"

namespace duv::system {
class IGraphicsSystem;
}

namespace cindral {

struct Profile;
struct TrackedCall;
class CommandRing;
class StateTracker;

namespace renderer {

// [SECTION] Set-up
struct CaptureSetup {
  const Profile* profile = nullptr;
  CommandRing* ring = nullptr;  // null: no device, nothing is queued
  duv::system::IGraphicsSystem* graphics_system = nullptr;
  bool queries_measured = false;
  bool present_with_swaps = false;
  uint64_t last_swap_number = 0;  // the issued swap count at start
};

// Called once by renderer start-up before the first hooked call; a later
// call replaces everything and forgets the frame's count and the pending call.
void SetUpCapture(const CaptureSetup& setup);

// [SECTION] Hooked calls
// Keeps the call's arguments; a ClearF is queued here, before the game's call.
void CaptureBeforeCall(uint8_t kind, const PPCContext& ctx, const uint8_t* base, bool nested);
// Queues the command of a call the tracker reported, when it is the call the
// before-call kept.
void CaptureAfterCall(const TrackedCall& call, StateTracker& tracker, const PPCContext& ctx,
                      const uint8_t* base);

// [SECTION] Frames and views
void QueueFrameEnd(uint32_t frame);
void QueueWidenedView(bool flag);
void QueueBeginView(const float* matrix);  // 16 floats, or null
void QueueEndViewGeometry();

}  // namespace renderer
}  // namespace cindral
