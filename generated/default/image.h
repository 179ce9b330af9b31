// The stand-in translated image: its description for the runtime's set-up,
// its function mapping table, its hook stubs and its title entry.
//
// The translated game is produced from the player's own copy by the SDK's
// code generator and is not part of this repository; this image has the
// generator's output form and a small title that draws a known scene through
// the hooked guest Direct3D calls, so the whole road of a guest draw runs here.
#pragma once

#include <array>
#include <cstdint>

#include "duv/ppc_context.h"
#include "duv/ppc_image.h"

namespace tamba::image {

// The image description handed to duv::Runtime::Setup.
extern const duv::PPCImageInfo kImageInfo;
// Sorted by guest address, ended by a row of zeros.
extern const FunctionMapping kFunctionMappings[];

// The title's entry point (the executable's entry) and its function.
inline constexpr uint32_t kEntryAddress = 0x820D0010;
void TitleEntry(PPCContext& ctx, uint8_t* base);

// Frames the title draws before it returns: the runtime option title_frames.
uint32_t TitleFrames();

// One hook stub: the call kind (cindral::D3DCall) and the guest address of
// the game's function it stands for.
struct HookStub {
  uint8_t kind;
  uint32_t guest;
  GuestFunction stub;
};
inline constexpr size_t kHookStubCount = 35;
extern const std::array<HookStub, kHookStubCount> kHookStubs;

}  // namespace tamba::image
