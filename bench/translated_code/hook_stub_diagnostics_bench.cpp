// The hook stub's cost with the renderer's real hooks linked in, the call
// trace and the draw verification among them, while all of them are off: the
// same as translated_code_bench's BM_HookStubWithRendererOff, whose hooks are
// empty stand-ins.
#include <benchmark/benchmark.h>

#include <memory>

#include "cindral/hooks.h"
#include "d3d_device.h"
#include "duv/memory.h"
#include "guest_layout.h"
#include "image.h"

namespace {

void BM_HookStubWithDiagnosticsBuiltInOff(benchmark::State& state) {
  auto memory = duv::memory::Memory::Create();
  uint8_t* base = memory->virtual_membase();
  duv::runtime::InstallFunctionTable(tamba::image::kImageInfo, base);
  PPCContext ctx{};
  const uint32_t device = tamba::image::Virtual(tamba::image::kDevicePhysical);
  cindral::hooks_needed = false;  // the trace and the verification are off by default
  for (auto _ : state) {
    ctx.r3 = device;
    ctx.gpr(4) = 0;
    tamba::image::hooked::SetPredication(ctx, base);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HookStubWithDiagnosticsBuiltInOff);

}  // namespace
