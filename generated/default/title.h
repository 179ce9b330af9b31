// The title's guest functions besides its device's, for the mapping table.
#pragma once

#include "tamba_pch.h"

namespace tamba::image::title {

inline constexpr uint32_t kMainLoopAddress = 0x8242C450;
inline constexpr uint32_t kRenderSceneAddress = 0x8255AC00;
inline constexpr uint32_t kThunkVdInitializeRingBufferAddress = 0x827BD3A4;
inline constexpr uint32_t kThunkVdEnableRingBufferRPtrWriteBackAddress = 0x827BD3B4;
inline constexpr uint32_t kDebugBreakAddress = 0x827CDAB8;

PPC_FUNC(MainLoop);
PPC_FUNC(RenderScene);
PPC_FUNC(ThunkVdInitializeRingBuffer);
PPC_FUNC(ThunkVdEnableRingBufferRPtrWriteBack);
PPC_FUNC(DebugBreak);

}  // namespace tamba::image::title
