// The image description and the function mapping table, in the form the
// code generator writes them.
#include "image.h"

#include "d3d_device.h"
#include "title.h"

namespace tamba::image {

// Hooked addresses name the stub, never the translated function it wraps.
const FunctionMapping kFunctionMappings[] = {
    {kEntryAddress, &TitleEntry},
    {0x822D0B30, &hooked::SetVertexShaderConstantF},
    {0x822D0C08, &hooked::SetPixelShaderConstantF},
    {0x822D0DC0, &hooked::SetPixelShader},
    {0x822D0F80, &hooked::SetVertexShader},
    {0x822D1150, &hooked::SetVertexDeclaration},
    {0x822D12D8, &hooked::SetShaderGPRAllocation},
    {0x822D18A0, &hooked::BeginVertices},
    {kEndVerticesAddress, &d3d::EndVertices},
    {0x822D1D38, &hooked::DrawVerticesUP},
    {0x822D1D80, &hooked::DrawVertices},
    {0x822D2170, &hooked::DrawIndexedVertices},
    {kSetRenderStateAddress, &d3d::SetRenderState},
    {0x822D4B78, &hooked::SetScissorRect},
    {0x822D4CC0, &hooked::SetStreamSource},
    {0x822D4E68, &hooked::SetIndices},
    {0x822D54F0, &hooked::SetViewport},
    {0x822D5620, &hooked::SetRenderTarget},
    {0x822D5970, &hooked::SetDepthStencilSurface},
    {0x822D6518, &hooked::TextureUnlock},
    {0x822D8500, &hooked::SetTexture},
    {0x822D97D8, &hooked::ClearF},
    {0x822D9900, &hooked::Clear},
    {0x822D9EC0, &hooked::VertexBufferUnlock},
    {0x822D9F80, &hooked::IndexBufferUnlock},
    {0x822DADC0, &hooked::VertexBufferLock},
    {0x822DAE10, &hooked::IndexBufferLock},
    {0x822DBC20, &hooked::NewSegment},
    {0x822DC700, &hooked::KickSegment},
    {0x822E0680, &hooked::QueryIssue},
    {0x822E0908, &hooked::QueryGetData},
    {0x822E4538, &hooked::Resolve},
    {0x822E5550, &hooked::FlushCpuRange},
    {0x822E59E0, &hooked::Swap},
    {0x822E5E10, &hooked::Present},
    {0x822E6598, &hooked::SetPredication},
    {0x822E6708, &hooked::BeginTiling},
    {0x822E6A78, &hooked::EndTiling},
    {title::kMainLoopAddress, &title::MainLoop},
    {title::kRenderSceneAddress, &title::RenderScene},
    {title::kThunkVdInitializeRingBufferAddress, &title::ThunkVdInitializeRingBuffer},
    {title::kThunkVdEnableRingBufferRPtrWriteBackAddress,
     &title::ThunkVdEnableRingBufferRPtrWriteBack},
    {title::kDebugBreakAddress, &title::DebugBreak},
    {0, nullptr},
};

// The ranges come from the constants in tamba_pch.h that the inline helpers also use, so the
// runtime and the translated code agree on the layout. The code ends at 0x820D0000 + 0x006FE3D0 =
// 0x827CE3D0, inside the image, which ends at 0x82C90000. The indirect-call slot table starts at
// that image end, so another image size also moves the table ppc_call_indirect reads. The mapping
// table goes in as a bare pointer with no count, which is why its closing zero row has to stay
// last. Designated initializers must keep the order in which PPCImageInfo declares its fields.
const duv::PPCImageInfo kImageInfo = {
    .code_base = PPC_CODE_BASE,
    .code_size = PPC_CODE_SIZE,
    .image_base = PPC_IMAGE_BASE,
    .image_size = PPC_IMAGE_SIZE,
    .functions = kFunctionMappings,
    .start_crt_heap = 0,
    .reserved0 = {},
    .kernel_hook = nullptr,
    .flags = {0, 1, 1, 1, 0, 1, 0, 1},
    .reserved1 = 0,
};

}  // namespace tamba::image
