// The hook stubs: one per hooked guest Direct3D call, registered at the
// guest address of the game's function for that call.
#include "cindral/d3d_calls.h"
#include "cindral/hooks.h"
#include "d3d_device.h"
#include "image.h"

namespace tamba::image {
namespace {

// With every renderer part off this is one byte test and a tail call.
template <cindral::D3DCall kKind, GuestFunction kWrapped>
void GameHookStub(PPCContext& ctx, uint8_t* base) {
  if (!cindral::hooks_needed) return kWrapped(ctx, base);
  cindral::BeforeD3DCall(static_cast<uint8_t>(kKind), ctx, base);
  kWrapped(ctx, base);
  cindral::AfterD3DCall(static_cast<uint8_t>(kKind), ctx, base);
}

}  // namespace

namespace hooked {
#define TAMBA_DEFINE_STUB(name, address)                         \
  PPC_FUNC(name) {                                               \
    GameHookStub<cindral::D3DCall::name, &d3d::name>(ctx, base); \
  }
TAMBA_D3D_HOOKED_CALLS(TAMBA_DEFINE_STUB)
#undef TAMBA_DEFINE_STUB
}  // namespace hooked

#define TAMBA_STUB_ROW(name, address) \
  HookStub{static_cast<uint8_t>(cindral::D3DCall::name), address, &hooked::name},
const std::array<HookStub, kHookStubCount> kHookStubs = {TAMBA_D3D_HOOKED_CALLS(TAMBA_STUB_ROW)};
#undef TAMBA_STUB_ROW

}  // namespace tamba::image
