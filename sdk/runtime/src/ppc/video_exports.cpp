/*
 * Holds the process-wide pointer to the graphics system and forwards two guest video calls to it.
 * Arguments come from the guest registers in ctx and the result goes back in r3.
 */
#include <atomic>

#include "duv/graphics_system.h"
#include "duv/memory.h"
#include "duv/ppc_image.h"

namespace duv::runtime {
namespace {

std::atomic<system::IGraphicsSystem*> g_video{nullptr};

}  // namespace

void SetVideoGraphicsSystem(system::IGraphicsSystem* graphics_system) {
  g_video.store(graphics_system);
}

}  // namespace duv::runtime

void __imp__VdInitializeRingBuffer(PPCContext& ctx, uint8_t*) {
  auto* gpu = duv::runtime::g_video.load();
  // With no graphics system set the call reports failure here, while the write-back call below
  // still returns 0.
  if (!gpu) {
    ctx.r3 = duv::system::kStatusUnsuccessful;
    return;
  }
  gpu->InitializeRingBuffer(duv::memory::PhysicalAddress(static_cast<uint32_t>(ctx.r3)),
                            static_cast<uint32_t>(ctx.r4_r31[0]));
  ctx.r3 = duv::system::kStatusSuccess;
}

void __imp__VdEnableRingBufferRPtrWriteBack(PPCContext& ctx, uint8_t*) {
  if (auto* gpu = duv::runtime::g_video.load()) {
    gpu->EnableReadPointerWriteBack(duv::memory::PhysicalAddress(static_cast<uint32_t>(ctx.r3)));
  }
  ctx.r3 = 0;
}
